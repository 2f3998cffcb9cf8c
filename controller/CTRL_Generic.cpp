/*
 * Base controller behaviour that the platform shells build on. The constructor zeroes every field,
 * reads the clock stamps and counts the controller as alive; the destructor closes the script
 * engine before freeing viewports, scenes, model sets, samples, textures, videos, fonts and the
 * package. frame() starts the script once, runs update(), keeps a grabbed object under the cursor,
 * pumps sound and videos, turns the key tables over and renders when the window has area. update()
 * turns clock time into a clamped dt and the pointer into a drag velocity, sub-steps each active
 * scene, then closes every scene. detachObject() and detachOne() take objects out of the tree and
 * out of every input reference.
 */
#include "controller/CTRL_Generic.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/CTRL_QuitPoll.h"
#include "controller/CTRL_ModelHooks.h"
#include "controller/CTRL_ScriptEngine.h"
#include "media/VIEW_Font.h"
#include "media/VIEW_Sample.h"
#include "media/VIEW_Texture.h"
#include "model/MDL_Bone.h"
#include "model/MDL_ModelsSet.h"
#include "model/MDL_Object.h"
#include "model/MDL_Objects.h"
#include "model/MDL_Viewport.h"
#include "physics/MDL_Scene.h"
#include "render/VIEW_Generic.h"
#include "sound/VIEW_Sound.h"

// Raised by each constructor and lowered by each destructor.
int32_t CTRL_Generic::liveControllers = 0;

namespace {

// Constants the player keeps in single precision.
const double kMaxTimeStep = (double)0.1f;      // 0.10000000149011612
// The friction a grabbed rigid body carries while update() drags it; its own value is put back
// after the sub-steps.
const double kDragFriction = (double)0.7f;     // 0.699999988079071

// These kinds are dragged in viewport coordinates; every other kind is projected into its scene,
// so frame() and update() branch on this.
bool isOverlay(const MDL_Object* o)
{
    return o->type == OBJECT_TEXT || o->type == OBJECT_RTF_TEXT || o->type == OBJECT_IMAGE ||
           o->type == OBJECT_POLYLINE;
}

// Copies the terminator too; a failed allocation gives null, and the copy is released with
// std::free.
char* copyText(const char* s)
{
    size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(std::malloc(n));
    if (p)
        std::memcpy(p, s, n);
    return p;
}

} // namespace

// STAGE_RUNNING and any unknown stage get the last message.
const char* CTRL_iStageMessage(int32_t stage)
{
    switch (stage) {
    case STAGE_PACKAGE:
        return "Error opening the file, the file is corrupted.\nPlease check with your content provider.";
    case STAGE_CONFIG:
        return "You are trying to open a file not compatible with your player.";
    case STAGE_LOADING:
        return "Error loading the file.\nPlease check with your content provider.";
    default:
        return "Error running the file.\nPlease check with your content provider.";
    }
}

// Example: dt 0.1 and step 0.03 give ceil(3.33) = 4 sub-steps of 0.025. A NaN dt fails the first
// test and gives 0.
double CTRL_iSubStepCount(double dt, double step)
{
    if (!(dt > 0))
        return 0;
    if (!(step > 0))
        return 1;
    double n = std::ceil(dt / step);
    // A positive dt so small against the step that the quotient underflows to 0 still gets one
    // step.
    return n < 1 ? 1 : n;
}

CTRL_Generic::CTRL_Generic(CTRL_ScriptEngine* scriptEngine)
{
    renderer = nullptr;
    sound = nullptr;
    grabbed = nullptr;
    hovered = nullptr;
    grabOffset = {0, 0, 0};

    CTRL_Clock* clock = CTRL_iGetClock();
    lastStamp = (double)clock->counter();
    startStamp = (double)clock->counter();
    // Relies on the clock's promise of a frequency above 0.
    inverseFrequency = 1.0 / (double)clock->frequency();

    engine = scriptEngine;
    if (engine)
        engine->attachController(this);

    mode = 1;
    halted = 0;
    message = nullptr;
    stage = STAGE_PACKAGE;
    tick = 0;
    started = 0;
    package = nullptr;
    currentViewport = nullptr;
    packageName = nullptr;
    dt = 0;
    aspect = 0.75;

    defaultFont = new VIEW_Font("default", VIEW_iDefaultFontData(), VIEW_iDefaultFontSize(), 0);

    mouse = {0, 0};
    previousMouse = {0, 0};
    mouseInViewport = {0, 0, 0};
    rightDown = 0;
    leftDown = 0;
    clickCancelled = 0;
    pressPoint = {0, 0};
    width = height = 0;
    lastSize[0] = lastSize[1] = 0;
    version[0] = version[1] = version[2] = 0;
    for (double& c : windowColour)
        c = 0;
    dotCount = 0;
    splashImage = nullptr;
    splashTexture = nullptr;

    std::memset(keyTableA, 0, sizeof keyTableA);
    std::memset(keyTableB, 0, sizeof keyTableB);
    // Both pointers aim into the owned tables; frame() swaps the pointers rather than the
    // contents.
    currentKeys = keyTableA;
    previousKeys = keyTableB;

    // Keeps the message loop alive while any controller exists.
    liveControllers++;
    std::memset(language, 0, sizeof language);
}

CTRL_Generic::~CTRL_Generic()
{
    // The script state goes first: closing it runs every pending finalizer,
    // and a finalizer may still read a package file (whose bytes may be the
    // package buffer's) or call the script API on the records below.
    delete engine;
    engine = nullptr;
    // Viewports release their script proxies as they go.
    viewports.deleteAll();
    currentViewport = nullptr;
    // Deleted after the viewports, whose camera and listener links point at objects in these
    // scenes.
    scenes.deleteAll();
    // The scenes are gone, so nothing uses the sets' data any more: each is
    // destroyed and freed at once.
    for (MDL_ModelsSet* set : modelsSets)
        MDL_ModelsSet::release(set);
    modelsSets.resize(0);
    samples.deleteAll();
    CTRL_iFreeImageList(&textures);
    for (VIEW_Stream* stream : videos)
        VIEW_iDestroyStream(stream);
    videos.resize(0);
    fonts.deleteAll();

    std::free(packageName);
    packageName = nullptr;
    std::free(message);
    message = nullptr;

    if (package) {
        // The buffer is emptied before the package object itself is deleted.
        CTRL_iResizeByteBuffer(package, 0);
        delete package;
        package = nullptr;
    }
    delete defaultFont;
    defaultFont = nullptr;
    delete splashImage;
    splashImage = nullptr;
    delete splashTexture;
    splashTexture = nullptr;

    liveControllers--;
}

// The base has no devices: registering and sending both report 0.
int32_t CTRL_Generic::registerDevice(int32_t, int32_t, int32_t)
{
    return 0;
}

int32_t CTRL_Generic::sendToDevice(int32_t, const uint8_t*, int32_t)
{
    return 0;
}

void CTRL_Generic::setCursor(int32_t) {}

void CTRL_Generic::warpCursor(void*, const v2&) {}

void CTRL_Generic::openURL(const char*) {}

void CTRL_Generic::getLanguage(char* out)
{
    if (out)
        out[0] = 0;
}

void CTRL_Generic::stopOnError(const char*, ...)
{
    // Only the first error acts; later calls keep the first message.
    if (halted)
        return;
    halted = 1;
    if (sound) {
        // Sound is stopped and freed at once, so pumpSound() finds nothing to play.
        sound->stop();
        delete sound;
        sound = nullptr;
    }
    std::free(message);
    // The format is ignored; a failed copy leaves message null.
    message = copyText(CTRL_iStageMessage(stage));
}

bool CTRL_Generic::isKeyPressed(int32_t key) const
{
    return key >= 0 && key < 256 && currentKeys[key] == 1;
}

bool CTRL_Generic::isKeyJustPressed(int32_t key) const
{
    // A key set since the last frame reads 1 here and 0 in the copy of the previous frame.
    return key >= 0 && key < 256 && currentKeys[key] == 1 && previousKeys[key] == 0;
}

bool CTRL_Generic::isKeyJustReleased(int32_t key) const
{
    return key >= 0 && key < 256 && currentKeys[key] == 0 && previousKeys[key] == 1;
}

MDL_Scene* CTRL_Generic::currentScene()
{
    if (!currentViewport || !currentViewport->camera)
        return nullptr;
    return currentViewport->camera->scene;
}

void CTRL_Generic::frame(void* paintContext, VIEW_Generic* view)
{
    // The script starts once, only when a package is present, the player is not halted and an
    // engine exists.
    if (!started && package && !halted && engine) {
        engine->start();
        started = 1;
    }

    update();

    // Cursor follow for a grabbed object.
    if (grabbed && canProject(currentViewport)) {
        bool constrain = (grabbed->state & STATE_CONSTRAIN_MOUSE) != 0;
        v3 g;
        grabPoint(g);
        // For an overlay the grab point is already in viewport coordinates, so it is used as is.
        if (isOverlay(grabbed)) {
            if (constrain) {
                mouseInViewport = g;
                viewportToWindow({g.x, g.y}, mouse);
            }
        } else {
            v3 q;
            currentViewport->fromScene(g, q);
            if (constrain) {
                mouseInViewport = q;
                viewportToWindow({q.x, q.y}, mouse);
            } else {
                // Unconstrained, the pointer keeps its own x and y and takes only the grabbed
                // point's depth, which update() uses to map the pointer into the scene.
                mouseInViewport.z = q.z;
            }
        }
        if (constrain)
            warpCursor(paintContext, mouse);
    }

    pumpSound();
    advanceVideos();

    // Key tables turn over: both hold the same state after the frame, and
    // key messages change only the current one until the next frame.
    if (!halted) {
        uint8_t* t = currentKeys;
        currentKeys = previousKeys;
        previousKeys = t;
        // After the swap the new current table copies the old one, so "just pressed" lasts exactly
        // one frame.
        std::memcpy(currentKeys, previousKeys, 256);
    }

    if (width > 0 && height > 0)
        render(paintContext, view);
}

void CTRL_Generic::update()
{
    if (halted)
        return;

    CTRL_Clock* clock = CTRL_iGetClock();
    double now = (double)clock->counter();
    // While tick is 0, dt stays 0 and no scene is stepped, but the stamp still moves on.
    if (tick) {
        // Example: 250000 counts at 1000000 per second give 0.25 s, clamped to kMaxTimeStep.
        dt = (now - lastStamp) / (double)clock->frequency();
        if (dt > kMaxTimeStep)
            dt = kMaxTimeStep;
        // A counter that went backwards (or a broken clock) gives no time.
        if (!(dt > 0))
            dt = 0;
    } else {
        dt = 0;
    }
    lastStamp = now;

    if (dt > 0) {
        v3 velocity = {0, 0, 0};
        MDL_Object* dragged = grabbed;
        bool body = dragged && dragged->type == OBJECT_RIGID_BODY;
        double savedFriction = 0;
        if (body) {
            savedFriction = MDL_iGetBodyFriction(dragged);
            MDL_iSetBodyFriction(dragged, kDragFriction);
        }
        // Overlays need only window-to-viewport mapping; scene objects need a working projection.
        if (dragged && (isOverlay(dragged) ? canMap(currentViewport) : canProject(currentViewport))) {
            v3 gp;
            grabPoint(gp);
            v3 displacement;
            if (isOverlay(dragged)) {
                v2 q;
                windowToViewport(currentViewport, mouse, q);
                displacement = {q.x - gp.x, q.y - gp.y, 0};
            } else {
                v3 T = {0, 0, 0};
                // The target is the pointer mapped into the scene at the depth kept in
                // mouseInViewport.
                currentViewport->toScene(mouseInViewport, T);
                v3 origin = {0, 0, 0}, D = {0, 0, 0};
                getPickRay(mouse, origin, D);
                if (MDL_Scene* s = dragged->scene) {
                    // Slide the target along the pick ray back inside the
                    // bounds, then clamp what is left over.
                    const double* b = s->bounds;
                    for (int axis = 0; axis < 3; axis++) {
                        double lo = b[2 * axis], hi = b[2 * axis + 1];
                        double c = (&T.x)[axis], d = (&D.x)[axis];
                        if (d == 0)
                            continue;
                        // Example: bounds x in [0, 10], T.x = 12, D.x = 2: T moves by -1 times D,
                        // putting x at 10 while the other axes slide along the ray.
                        if (c < lo)
                            T += D * ((lo - c) / d);
                        else if (c > hi)
                            T += D * ((hi - c) / d);
                    }
                    // Sliding on one axis can push another back out, so each coordinate is clamped
                    // afterwards.
                    for (int axis = 0; axis < 3; axis++) {
                        double& c = (&T.x)[axis];
                        if (c < b[2 * axis])
                            c = b[2 * axis];
                        if (c > b[2 * axis + 1])
                            c = b[2 * axis + 1];
                    }
                }
                displacement = T - gp;
            }
            // The velocity that would cover the whole displacement within this frame's dt.
            velocity = displacement / dt;
            if (MDL_Scene* s = dragged->scene) {
                double speed = v3::length(velocity);
                double step = s->integrationStep;
                // Caps the move per integration step: maxMouseMove 0.5 and step 0.01 give at most
                // 50 units per second, so a speed of 80 is scaled to 50.
                if (speed > 0 && step > 0 && speed * step > dragged->maxMouseMove)
                    velocity = velocity / speed * (dragged->maxMouseMove / step);
            }
        }

        // However many sub-steps a tiny integration step asks for, a request
        // to quit ends them.
        CTRL_QuitPoll quit;
        for (int32_t i = 0; i < scenes.count && !quit(0); i++) {
            MDL_Scene* s = scenes[i];
            if (!s->active)
                continue;
            double n = CTRL_iSubStepCount(dt, s->integrationStep);
            // Equal sub-steps, so together they cover dt exactly.
            double sub = dt / n;
            for (double k = 0; k < n && !quit(); k++) {
                // grabbed is read again on each sub-step because a step may detach it, and
                // detachOne() clears it.
                if (grabbed && grabbed->scene == s)
                    moveGrabbedObject(grabbed, velocity, sub);
                stepScene(s, sub);
            }
        }

        // Still alive: deleted objects are freed only by the closing purge.
        if (body)
            MDL_iSetBodyFriction(dragged, savedFriction);

        // The script sees the whole frame's dt once, after physics.
        if (!halted && engine)
            engine->update(dt);
    }

    // Every scene is closed, active or not, even when dt is 0.
    for (int32_t i = 0; i < scenes.count; i++)
        closeScene(scenes[i], dt);
}

void CTRL_Generic::stepScene(MDL_Scene* scene, double h)
{
    scene->step(h, engine);
}

void CTRL_Generic::closeScene(MDL_Scene* scene, double frameDt)
{
    for (int32_t i = 0; i < scene->meshes.count; i++)
        if (scene->meshes[i]->type == OBJECT_ANIMATED_MESH)
            MDL_iUpdateAnimatedMesh(scene->meshes[i]);
    // A mesh is skinned again only in a frame in which one of its bones moved.
    for (MDL_Bone* bone : scene->bones)
        bone->moved = 0;
    if (frameDt != 0)
        for (int32_t i = 0; i < scene->animations.count; i++)
            MDL_iUpdateAnimation(scene->animations[i], frameDt);
    // The zero-length step lets the scene settle after the animation updates, before deleted
    // objects are purged.
    scene->step(0, engine);
    scene->purgeDeleted();
}

void CTRL_Generic::detachObject(MDL_Object* object)
{
    if (!object)
        return;
    // Descendants first, deepest first, walked without recursion.
    MDL_iWalkBelow(
        object, [](MDL_Object*) { return MDL_Walk::into; },
        [this](MDL_Object* child, MDL_Object* above) {
            // The sibling is read first because detaching the child may clear its links.
            MDL_Object* next = child->nextSibling;
            detachOne(child);
            // A child whose parent link does not name us must still leave.
            if (above->firstChild == child) {
                above->firstChild = next;
                if (next)
                    next->prevSibling = nullptr;
                else
                    above->lastChild = nullptr;
            }
        });
    // The object itself leaves last, after its whole subtree.
    detachOne(object);
}

void CTRL_Generic::detachOne(MDL_Object* object)
{
    object->unlinkFromParent();
    object->deleted = 1;
    MDL_iTouch(object);

    // Cameras and mikes only clear the viewport links that name them and return early, skipping
    // the grab, press and hover checks.
    if (object->type == OBJECT_CAMERA || object->type == OBJECT_MIKE) {
        for (MDL_Viewport* vp : viewports) {
            if (vp->camera && static_cast<MDL_Object*>(vp->camera) == object)
                vp->camera = nullptr;
            else if (vp->listener && static_cast<MDL_Object*>(vp->listener) == object)
                vp->listener = nullptr;
        }
        return;
    }
    // Dropping a grabbed object also releases the left button and shows the hand cursor.
    if (object == grabbed) {
        grabbed = nullptr;
        leftDown = 0;
        setCursor(CURSOR_HAND);
    }
    // The release and the click of a press on it report nothing.
    if (object == pressed)
        pressed = nullptr;
    // Picking again moves the hover to whatever now lies under the pointer.
    if (object == hovered)
        pick();
}

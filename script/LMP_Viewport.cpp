// The script class newViewport: rectangles of the drawing area with a camera,
// a listener, navigation settings and an input-event callback of their own.
#include <lua.hpp>

#include <cfloat>
#include <cstdarg>

#include "controller/CTRL_Generic.h"
#include "base/CTRL_Keys.h"
#include "model/MDL_Objects.h"
#include "model/MDL_Viewport.h"
#include "script/LMP_Binding.h"
#include "script/LMP_CheckArgs.h"
#include "script/LMP_Engine.h"
#include "script/LMP_Proxy.h"
#include "script/LMP_Values.h"

// Orbit elevation and azimuth are stored through kDegToRad and read back through kRadToDeg, so
// scripts see degrees.
static const double kDegToRad = 0.017453292519943295;
static const double kRadToDeg = 57.29577951308232;

// Script proxy for one MDL_Viewport record: model points at the record, and it is null when
// construction failed or after delete, so every method checks viewport() first.
class LMP_Viewport : public LMP_Proxy {
 public:
  explicit LMP_Viewport(lua_State* L);
  ~LMP_Viewport() override { LMP_iReleaseRefs(&refs, &viewCallbacks, nullptr); }

  bool dispatchCallback(LMP_Engine* engine, int id, va_list extra) override;

  MDL_Viewport* viewport() const { return static_cast<MDL_Viewport*>(model); }

  // Registry references of this viewport's callback functions by id; dispatchCallback reads only
  // CB_EVENT.
  LMP_CallbackTable viewCallbacks;
  LMP_RefOwner refs;

  static constexpr const char* scriptName = "newViewport";
  static const LMP_MethodEntry<LMP_Viewport> methods[];

  int remove(lua_State* L);
  int getCamera(lua_State* L);
  int setCamera(lua_State* L);
  int getMike(lua_State* L);
  int setMike(lua_State* L);
  int setBackgroundColor(lua_State* L);
  int getActive(lua_State* L);
  int setActive(lua_State* L);
  int getShadowRendering(lua_State* L);
  int setShadowRendering(lua_State* L);
  int setNavigationMode(lua_State* L);
  int getNavigationMode(lua_State* L);
  int setNavigationPosition(lua_State* L);
  int getNavigationPosition(lua_State* L);
  int setNavigationBasis(lua_State* L);
  int setNavigationRadius(lua_State* L);
  int setNavigationElevation(lua_State* L);
  int setNavigationAzimuth(lua_State* L);
  int getNavigationRadius(lua_State* L);
  int getNavigationElevation(lua_State* L);
  int getNavigationAzimuth(lua_State* L);
  int setPosition(lua_State* L);
  int getPosition(lua_State* L);
  int setSize(lua_State* L);
  int getSize(lua_State* L);
  int getWidth(lua_State* L);
  int getHeight(lua_State* L);
  int getCenter(lua_State* L);
  int toScene(lua_State* L);
  int fromScene(lua_State* L);
  int getPickRay(lua_State* L);
  int setCallback(lua_State* L);
};

LMP_BIND_CLASS(Viewport, LMP_Viewport);

// Needs a controller and four numbers x, y, w, h; on any failure model stays null and the proxy is
// inert.
LMP_Viewport::LMP_Viewport(lua_State* L)
{
  CTRL_Generic* controller = LMP_iGetController(L);
  if (!controller)
    return;
  double x = 0, y = 0, w = 0, h = 0;
  if (!LMP_iCheckArgs(L, "NNNN", &x, &y, &w, &h))
    return;
  MDL_Viewport* vp = new MDL_Viewport(x, y, w, h);
  // If the list refuses the record, it is freed here because nothing else holds it.
  if (!controller->viewports.append(vp)) {
    delete vp;
    return;
  }
  // The new viewport becomes the controller's current one at once.
  controller->currentViewport = vp;
  model = vp;
  LMP_iAssignProxy(&vp->proxy, this);
}

const LMP_MethodEntry<LMP_Viewport> LMP_Viewport::methods[] = {
    {"delete", &LMP_Viewport::remove},
    {"getCamera", &LMP_Viewport::getCamera},
    {"setCamera", &LMP_Viewport::setCamera},
    {"getMike", &LMP_Viewport::getMike},
    {"setMike", &LMP_Viewport::setMike},
    {"setBackgroundColor", &LMP_Viewport::setBackgroundColor},
    {"getActive", &LMP_Viewport::getActive},
    {"setActive", &LMP_Viewport::setActive},
    {"getShadowRendering", &LMP_Viewport::getShadowRendering},
    {"setShadowRendering", &LMP_Viewport::setShadowRendering},
    {"setNavigationMode", &LMP_Viewport::setNavigationMode},
    {"getNavigationMode", &LMP_Viewport::getNavigationMode},
    {"setNavigationPosition", &LMP_Viewport::setNavigationPosition},
    {"getNavigationPosition", &LMP_Viewport::getNavigationPosition},
    {"setNavigationBasis", &LMP_Viewport::setNavigationBasis},
    {"setNavigationRadius", &LMP_Viewport::setNavigationRadius},
    {"setNavigationElevation", &LMP_Viewport::setNavigationElevation},
    {"setNavigationAzimuth", &LMP_Viewport::setNavigationAzimuth},
    {"getNavigationRadius", &LMP_Viewport::getNavigationRadius},
    {"getNavigationElevation", &LMP_Viewport::getNavigationElevation},
    {"getNavigationAzimuth", &LMP_Viewport::getNavigationAzimuth},
    {"setPosition", &LMP_Viewport::setPosition},
    {"getPosition", &LMP_Viewport::getPosition},
    {"setSize", &LMP_Viewport::setSize},
    {"getSize", &LMP_Viewport::getSize},
    {"getWidth", &LMP_Viewport::getWidth},
    {"getHeight", &LMP_Viewport::getHeight},
    {"getCenter", &LMP_Viewport::getCenter},
    {"toScene", &LMP_Viewport::toScene},
    {"fromScene", &LMP_Viewport::fromScene},
    {"getPickRay", &LMP_Viewport::getPickRay},
    {"setCallback", &LMP_Viewport::setCallback},
    {nullptr, nullptr},
};

static void pushV3(lua_State* L, const v3& v) { LMP_iPushV3(L, v); }

int LMP_Viewport::remove(lua_State* L)
{
  LMP_iCheckArgs(L, "");  // reports any argument, and deletes all the same
  CTRL_Generic* controller = LMP_iGetController(L);
  MDL_Viewport* vp = viewport();
  if (!vp || !controller)
    return 0;
  // Only a record still in the controller's list is freed; otherwise the proxy just lets go of it.
  int32_t i = controller->viewports.indexOf(vp);
  if (i >= 0) {
    // The pointer code would re-choose only on the next move: never leave
    // the current viewport naming a freed record.
    if (controller->currentViewport == vp)
      controller->currentViewport = nullptr;
    LMP_iReleaseProxy(&vp->proxy);
    delete vp;
    // The index found above still names the freed pointer until this call, so nothing may read
    // that entry in between.
    controller->viewports.removeAt(i);
  }
  // Cleared even when the record was not in the list, so later calls on this object do nothing.
  model = nullptr;
  return 0;
}

int LMP_Viewport::getCamera(lua_State* L)
{
  MDL_Viewport* vp = viewport();
  // Returns no result when there is no camera.
  if (!vp || !vp->camera)
    return 0;
  return LMP_iPushProxy(L, vp->camera);
}

// nil, or an object of the named class (anything else raises the argument
// error); the record, null for nil or a deleted object. An object marked
// deleted counts as deleted: the frame's purge frees it, and the viewport
// would go on naming it.
static MDL_Object* objectArgument(lua_State* L, const char* scriptName)
{
  if (lua_isnoneornil(L, 1))
    return nullptr;
  // Raises the argument error for an object of any other class.
  LMP_Proxy* p = LMP_iCheckProxy(L, 1, scriptName);
  MDL_Object* o = static_cast<MDL_Object*>(p->model);
  return o && !o->deleted ? o : nullptr;
}

int LMP_Viewport::setCamera(lua_State* L)
{
  // The argument is checked before the viewport, so a bad argument still raises on a deleted
  // viewport; nil or a deleted camera clears the camera.
  MDL_Object* camera = objectArgument(L, "newCamera");
  if (MDL_Viewport* vp = viewport())
    vp->camera = static_cast<MDL_Camera*>(camera);
  return 0;
}

int LMP_Viewport::getMike(lua_State* L)
{
  MDL_Viewport* vp = viewport();
  if (!vp || !vp->listener)
    return 0;
  return LMP_iPushProxy(L, vp->listener);
}

int LMP_Viewport::setMike(lua_State* L)
{
  MDL_Object* mike = objectArgument(L, "newMike");
  if (MDL_Viewport* vp = viewport())
    vp->listener = static_cast<MDL_Mike*>(mike);
  return 0;
}

int LMP_Viewport::setBackgroundColor(lua_State* L)
{
  double* c = nullptr;
  // "C" yields a color's four doubles, copied as r, g, b, a.
  if (!LMP_iCheckArgs(L, "C", &c) || !viewport())
    return 0;
  for (int i = 0; i < 4; i++)
    viewport()->background[i] = c[i];
  return 0;
}

int LMP_Viewport::getActive(lua_State* L)
{
  if (!viewport())
    return 0;
  lua_pushboolean(L, viewport()->active != 0);
  return 1;
}

int LMP_Viewport::setActive(lua_State* L)
{
  uint8_t b = 0;
  if (!LMP_iCheckArgs(L, "B", &b) || !viewport())
    return 0;
  viewport()->active = b;
  return 0;
}

int LMP_Viewport::getShadowRendering(lua_State* L)
{
  if (!viewport())
    return 0;
  lua_pushnumber(L, viewport()->shadowRendering);
  return 1;
}

int LMP_Viewport::setShadowRendering(lua_State* L)
{
  int32_t mode = 0;
  if (!LMP_iCheckArgs(L, "I", &mode) || !viewport())
    return 0;
  // The unsigned cast folds negatives into the range test: −1 becomes a huge value, so only 0 and
  // 1 pass.
  if ((uint32_t)mode > 1u) {
    LMP_iReportError(L, "Unsupported shadow type specified.");
    return 0;
  }
  viewport()->shadowRendering = mode;
  return 0;
}

int LMP_Viewport::setNavigationMode(lua_State* L)
{
  int32_t mode = 0;
  if (!LMP_iCheckArgs(L, "I", &mode) || !viewport())
    return 0;
  // The same unsigned test admits only modes 0 to 3.
  if ((uint32_t)mode > 3u) {
    LMP_iReportError(L, "Unsupported navigation type specified.");
    return 0;
  }
  viewport()->navigationMode = mode;
  return 0;
}

int LMP_Viewport::getNavigationMode(lua_State* L)
{
  if (!viewport())
    return 0;
  lua_pushnumber(L, viewport()->navigationMode);
  return 1;
}

int LMP_Viewport::setNavigationPosition(lua_State* L)
{
  double* p = nullptr;
  MDL_Viewport* vp = viewport();
  if (!LMP_iCheckArgs(L, "V", &p) || !vp)
    return 0;
  const v3 pos = {p[0], p[1], p[2]};
  // In orbit mode the value goes to navPosition and the navigation is recomputed; otherwise it
  // moves the camera's global frame directly, and with neither nothing changes.
  if (vp->isOrbitMode()) {
    vp->navPosition = pos;
    vp->updateNavigation();
  } else if (vp->camera) {
    vp->camera->editGlobalFrame().position = pos;
  }
  return 0;
}

int LMP_Viewport::getNavigationPosition(lua_State* L)
{
  MDL_Viewport* vp = viewport();
  if (!vp)
    return 0;
  // Answers (0,0,0) outside orbit mode when there is no camera.
  v3 pos = {0, 0, 0};
  if (vp->isOrbitMode())
    pos = vp->navPosition;
  else if (vp->camera)
    pos = vp->camera->getGlobalFrame().position;
  pushV3(L, pos);
  return 1;
}

int LMP_Viewport::setNavigationBasis(lua_State* L)
{
  double* m = nullptr;
  MDL_Viewport* vp = viewport();
  if (!LMP_iCheckArgs(L, "M", &m) || !vp)
    return 0;
  // Applies only outside orbit mode and with a camera; otherwise the call is ignored.
  if (vp->isOrbitMode() || !vp->camera)
    return 0;
  MDL_Frame& f = vp->camera->editGlobalFrame();
  // Copies the m33's three columns into the frame's basis in the same column order.
  for (int c = 0; c < 3; c++)
    f.basis.c[c] = {m[3 * c], m[3 * c + 1], m[3 * c + 2]};
  // The basis was written field by field, so inverseDirty is raised for the frame's users.
  f.inverseDirty = 1;
  return 0;
}

// value [, min, max]: with all three the range is set, otherwise it goes
// back to the default range.
static int setOrbitValue(LMP_Viewport* self, lua_State* L, double* value, double* lo, double* hi, double factor,
                         double defaultLo)
{
  double v = 0, a = 0, b = 0;
  // n == 3 only when both min and max were given; 0 means the arguments were rejected.
  int n = LMP_iCheckArgs(L, "N|NN", &v, &a, &b);
  MDL_Viewport* vp = self->viewport();
  if (!n || !vp || !vp->isOrbitMode())
    return 0;
  *value = v * factor;
  if (n == 3) {
    *lo = a * factor;
    *hi = b * factor;
  } else {
    *lo = defaultLo;
    *hi = DBL_MAX;
  }
  vp->updateNavigation();
  return 0;
}

int LMP_Viewport::setNavigationRadius(lua_State* L)
{
  MDL_Viewport* vp = viewport();
  if (!vp)
    return 0;
  // The radius is stored unconverted and its default minimum is 0.
  return setOrbitValue(this, L, &vp->navRadius, &vp->radiusMin, &vp->radiusMax, 1.0, 0.0);
}

int LMP_Viewport::setNavigationElevation(lua_State* L)
{
  MDL_Viewport* vp = viewport();
  if (!vp)
    return 0;
  return setOrbitValue(this, L, &vp->navElevation, &vp->elevationMin, &vp->elevationMax, kDegToRad, -DBL_MAX);
}

int LMP_Viewport::setNavigationAzimuth(lua_State* L)
{
  MDL_Viewport* vp = viewport();
  if (!vp)
    return 0;
  return setOrbitValue(this, L, &vp->navAzimuth, &vp->azimuthMin, &vp->azimuthMax, kDegToRad, -DBL_MAX);
}

static int getOrbitValue(LMP_Viewport* self, lua_State* L, const double* value, double factor)
{
  MDL_Viewport* vp = self->viewport();
  if (!vp)
    return 0;
  // Navigation is recomputed before the mode test, so it runs even outside orbit mode, where the
  // answer is nil.
  vp->updateNavigation();
  if (!vp->isOrbitMode()) {
    lua_pushnil(L);
    return 1;
  }
  // A stored azimuth of 0.5 radians is answered as about 28.65 degrees.
  lua_pushnumber(L, *value * factor);
  return 1;
}

int LMP_Viewport::getNavigationRadius(lua_State* L)
{
  return viewport() ? getOrbitValue(this, L, &viewport()->navRadius, 1.0) : 0;
}

int LMP_Viewport::getNavigationElevation(lua_State* L)
{
  return viewport() ? getOrbitValue(this, L, &viewport()->navElevation, kRadToDeg) : 0;
}

int LMP_Viewport::getNavigationAzimuth(lua_State* L)
{
  return viewport() ? getOrbitValue(this, L, &viewport()->navAzimuth, kRadToDeg) : 0;
}

int LMP_Viewport::setPosition(lua_State* L)
{
  double* p = nullptr;
  // "W" reads a v2 argument.
  if (!LMP_iCheckArgs(L, "W", &p) || !viewport())
    return 0;
  viewport()->originX = p[0];
  viewport()->originY = p[1];
  return 0;
}

int LMP_Viewport::getPosition(lua_State* L)
{
  if (!viewport())
    return 0;
  LMP_iPushV2(L, v2{viewport()->originX, viewport()->originY});
  return 1;
}

int LMP_Viewport::setSize(lua_State* L)
{
  double* p = nullptr;
  if (!LMP_iCheckArgs(L, "W", &p) || !viewport())
    return 0;
  viewport()->width = p[0];
  viewport()->height = p[1];
  return 0;
}

int LMP_Viewport::getSize(lua_State* L)
{
  if (!viewport())
    return 0;
  LMP_iPushV2(L, v2{viewport()->width, viewport()->height});
  return 1;
}

int LMP_Viewport::getWidth(lua_State* L)
{
  if (!viewport())
    return 0;
  lua_pushnumber(L, viewport()->width);
  return 1;
}

int LMP_Viewport::getHeight(lua_State* L)
{
  if (!viewport())
    return 0;
  lua_pushnumber(L, viewport()->height);
  return 1;
}

int LMP_Viewport::getCenter(lua_State* L)
{
  if (!viewport())
    return 0;
  // Half the size in the viewport's own coordinates, with no originX or originY offset and z 0:
  // 800 by 600 gives (400, 300, 0).
  pushV3(L, {viewport()->width * 0.5, viewport()->height * 0.5, 0});
  return 1;
}

// The projections hand out zeros when there is no camera.
int LMP_Viewport::toScene(lua_State* L)
{
  double* p = nullptr;
  if (!LMP_iCheckArgs(L, "V", &p) || !viewport())
    return 0;
  v3 out = {0, 0, 0};
  viewport()->toScene({p[0], p[1], p[2]}, out);
  pushV3(L, out);
  return 1;
}

int LMP_Viewport::fromScene(lua_State* L)
{
  double* p = nullptr;
  if (!LMP_iCheckArgs(L, "V", &p) || !viewport())
    return 0;
  v3 out = {0, 0, 0};
  viewport()->fromScene({p[0], p[1], p[2]}, out);
  pushV3(L, out);
  return 1;
}

int LMP_Viewport::getPickRay(lua_State* L)
{
  double* p = nullptr;
  if (!LMP_iCheckArgs(L, "V", &p) || !viewport())
    return 0;
  v3 origin = {0, 0, 0}, direction = {0, 0, 0};
  // Only x and y of the v3 are used.
  viewport()->getPickRay(p[0], p[1], origin, direction);
  pushV3(L, direction);
  pushV3(L, origin);
  // Lua receives the direction first and the origin second.
  return 2;
}

int LMP_Viewport::setCallback(lua_State* L)
{
  int32_t id = 0;
  uint32_t ref = 0;
  if (!LMP_iCheckArgs(L, "IF", &id, &ref))
    return 0;
  // This viewport's reference owner is joined to the state before the new reference is stored.
  refs.join(L);
  LMP_iSetCallback(L, &viewCallbacks, id, ref);
  return 0;
}

namespace {

// A viewport's event call, pushed and made under the engine's protected
// body: (viewport, type, a, b), one result.
struct ViewportCall {
  // The proxy pushed as the handler's first argument.
  LMP_Viewport* self;
  // Registry reference of the handler function.
  uint32_t ref;
  const CTRL_Event* event;
  // The zoom point in viewport coordinates, worked out before the call; it stays (0,0) for other
  // events.
  v2 zoomPoint;
};

int viewportCallbackBody(lua_State* L)
{
  // protectedBody hands &call over as the first stack slot.
  auto* c = static_cast<ViewportCall*>(lua_touserdata(L, 1));
  const CTRL_Event* event = c->event;
  // Clears the stack so the function and its four arguments start at slot 1.
  lua_settop(L, 0);
  lua_rawgeti(L, LUA_REGISTRYINDEX, (int)c->ref);
  LMP_Binding<LMP_Viewport>::push(L, c->self);
  lua_pushnumber(L, event->type);
  // Key events pass the key code and 0, zoom passes the amount and a v2 point, and any other event
  // passes 0 and 0.
  switch (event->type) {
  case EVENT_KEY_DOWN:
  case EVENT_KEY_UP:
    lua_pushnumber(L, event->code);
    lua_pushnumber(L, 0);
    break;
  case EVENT_ZOOM:
    lua_pushnumber(L, event->amount);
    LMP_iPushV2(L, c->zoomPoint);
    break;
  default:
    lua_pushnumber(L, 0);
    lua_pushnumber(L, 0);
    break;
  }
  // Errors raised by the handler are caught by protectedBody around this function; one result is
  // kept.
  lua_call(L, 4, 1);
  return 1;
}

}  // namespace

// Returns true only when the handler returned true. No engine, another id, no handler, no event, a
// failed call or a non-boolean result all give false.
bool LMP_Viewport::dispatchCallback(LMP_Engine* engine, int id, va_list extra)
{
  lua_State* L = engine ? engine->luaState() : nullptr;
  if (!L || id != CB_EVENT)
    return false;
  uint32_t ref = viewCallbacks.get(CB_EVENT);
  if (ref == 0)
    return false;
  // The single extra argument of a CB_EVENT dispatch is the event pointer.
  const CTRL_Event* event = va_arg(extra, const CTRL_Event*);
  if (!event)
    return false;
  ViewportCall call{this, ref, event, {0, 0}};
  CTRL_Generic* controller = engine->getController();
  if (event->type == EVENT_ZOOM && viewport() && controller && event->point) {
    // The event carries the pointer divided by the window width.
    const v2 window = {event->point->x * controller->width, event->point->y * controller->width};
    controller->windowToViewport(viewport(), window, call.zoomPoint);
  }
  // The handler may remove the viewport and drop its script values: the
  // proxy stays until the call is over.
  LMP_ProxyHold hold(this);
  int base = lua_gettop(L);
  // A failed call leaves the stack as it was.
  if (!engine->protectedBody(viewportCallbackBody, &call, 1))
    return false;
  // Both readings are taken before the stack is cut back to base.
  bool boolean = lua_isboolean(L, -1);
  bool consumed = lua_toboolean(L, -1) != 0;
  // Drops the handler's result so the stack is as it was before the call.
  lua_settop(L, base);
  if (!boolean) {
    LMP_iReportError(L, "Event function must return 1 boolean value.");
    return false;
  }
  return consumed;
}

// The script class newScene: one physics world, its constants, its objects
// by name, and the four scene callbacks fired by the physics step.
#include <lua.hpp>

#include <cmath>

#include "controller/CTRL_Generic.h"
#include "base/CTRL_Keys.h"
#include "model/MDL_Object.h"
#include "physics/MDL_Scene.h"
#include "script/LMP_Binding.h"
#include "script/LMP_CheckArgs.h"
#include "script/LMP_Engine.h"
#include "script/LMP_ObjectClass.h"
#include "script/LMP_Values.h"

LMP_Scene::LMP_Scene(lua_State* L) {
  CTRL_Generic* controller = LMP_iGetController(L);
  if (!controller) return;
  const char* name = nullptr;
  if (lua_gettop(L) >= 1 && (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER))
    name = lua_tostring(L, 1);
  MDL_Scene* s = new MDL_Scene(name);
  if (!controller->scenes.append(s)) {
    delete s;
    return;
  }
  model = s;
  LMP_iAssignProxy(&s->proxy, this);
}

namespace {

MDL_Scene* rec(LMP_Scene* self) { return self->scene(); }

int sceneClear(LMP_Scene* self, lua_State* L) {
  CTRL_Generic* controller = LMP_iGetController(L);
  MDL_Scene* s = rec(self);
  if (!controller || !s) return 0;
  // Objects already taken out with an ancestor are skipped: detaching them
  // again would walk a child chain they are no longer part of.
  int n = s->objects.count;
  for (int i = 0; i < n && i < s->objects.count; ++i) {
    MDL_Object* o = s->objects.data[i];
    if (!o->deleted) controller->detachObject(o);
  }
  return 0;
}

int sceneGetBounds(LMP_Scene* self, lua_State* L) {
  MDL_Scene* s = rec(self);
  if (!s) return 0;
  lua_createtable(L, 6, 0);
  for (int k = 0; k < 6; ++k) {
    lua_pushnumber(L, s->bounds[k]);
    lua_rawseti(L, -2, k + 1);
  }
  return 1;
}

int sceneSetBounds(LMP_Scene* self, lua_State* L) {
  MDL_Scene* s = rec(self);
  int top = lua_gettop(L);
  if (!s || top == 0 || !lua_istable(L, top)) return 0;
  double b[6];
  for (int k = 0; k < 6; ++k) {
    lua_pushinteger(L, k + 1);
    lua_gettable(L, top);  // ordinary indexing: metamethods apply
    int isNumber = 0;
    double v = 0;
    if (lua_type(L, -1) == LUA_TNUMBER || lua_type(L, -1) == LUA_TSTRING) v = lua_tonumberx(L, -1, &isNumber);
    b[k] = isNumber ? v : 0.0;
    lua_pop(L, 1);
  }
  for (int k = 0; k < 6; ++k) s->bounds[k] = b[k];
  return 0;
}

int sceneGetObject(LMP_Scene* self, lua_State* L) {
  int top = lua_gettop(L);
  if (top == 0 || (lua_type(L, top) != LUA_TNUMBER && lua_type(L, top) != LUA_TSTRING)) {
    LMP_iReportError(L, "Object name ommited");
    return 0;
  }
  MDL_Scene* s = rec(self);
  if (!s) return 0;
  const char* name = lua_tostring(L, top);
  MDL_Object* o = s->objectNames.find(name);
  return o ? LMP_iPushProxy(L, o) : 0;
}

int sceneSetIntegrationStep(LMP_Scene* self, lua_State* L) {
  double step = 0;
  if (!LMP_iCheckArgs(L, "N", &step)) return 0;
  MDL_Scene* s = rec(self);
  // The controller divides each frame time by the step: a step that is not
  // a positive number would ask for an endless run of sub-steps. It is
  // refused and the world keeps its step.
  if (!s || !(step > 0) || !std::isfinite(step)) return 0;
  s->integrationStep = step;
  return 0;
}

int sceneSetCallback(LMP_Scene* self, lua_State* L) {
  return LMP_iSetCallbackMethod(L, &self->callbacks, &self->refs);
}
int sceneSetUserData(LMP_Scene* self, lua_State* L) { return LMP_iSetUserData(L, &self->userData, &self->refs); }
int sceneGetUserData(LMP_Scene* self, lua_State* L) { return LMP_iGetUserData(L, self->userData); }

// Pushes an object of a contact, nil for none.
void pushContactObject(lua_State* L, MDL_Object* o) {
  if (!o || !LMP_iPushProxy(L, o)) lua_pushnil(L);
}

// A scene callback's call, pushed and made under the engine's protected
// body: (dt) for CB_MECHA and CB_POST_INTEGRATION; (scene, point, normal,
// amount, body A, volume A, body B, volume B) for the contact callbacks,
// CB_PRE_COLLISION with one result.
struct SceneCall {
  LMP_Scene* self;
  uint32_t ref;
  int id;
  double amount;
  const v3* point;
  const v3* normal;
  MDL_Object* objects[4];
};

int sceneCallbackBody(lua_State* L) {
  auto* c = static_cast<SceneCall*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  lua_rawgeti(L, LUA_REGISTRYINDEX, int(c->ref));
  if (c->id == CB_MECHA || c->id == CB_POST_INTEGRATION) {
    lua_pushnumber(L, c->amount);
    lua_call(L, 1, 0);
    return 0;
  }
  LMP_Binding<LMP_Scene>::push(L, c->self);
  LMP_iPushV3(L, c->point ? *c->point : v3{0, 0, 0});
  LMP_iPushV3(L, c->normal ? *c->normal : v3{0, 0, 0});
  lua_pushnumber(L, c->amount);
  for (MDL_Object* o : c->objects) pushContactObject(L, o);
  int results = c->id == CB_PRE_COLLISION ? 1 : 0;
  lua_call(L, 8, results);
  return results;
}

}  // namespace

bool LMP_Scene::dispatchCallback(LMP_Engine* engine, int id, va_list extra) {
  uint32_t ref = callbacks.get(id);
  if (ref == 0) return id == CB_PRE_COLLISION;
  lua_State* L = engine ? engine->luaState() : nullptr;
  if (!L) return false;
  SceneCall call{this, ref, id, 0, nullptr, nullptr, {}};
  switch (id) {
    case CB_MECHA:
    case CB_POST_INTEGRATION:
      call.amount = va_arg(extra, double);
      break;
    case CB_PRE_COLLISION:
    case CB_POST_COLLISION:
      call.point = va_arg(extra, const v3*);
      call.normal = va_arg(extra, const v3*);
      call.amount = va_arg(extra, double);
      for (MDL_Object*& o : call.objects) o = va_arg(extra, MDL_Object*);
      break;
    default:
      LMP_iReportError(L, "Unhandled scene callback");
      return false;
  }
  // The handler may drop every script value of this scene: the proxy stays
  // until the call is over.
  LMP_ProxyHold hold(this);
  int base = lua_gettop(L);
  bool pre = id == CB_PRE_COLLISION;
  bool ok = engine->protectedBody(sceneCallbackBody, &call, pre ? 1 : 0);
  if (ok && pre) ok = lua_toboolean(L, -1) != 0;  // nil or false reject the contact
  lua_settop(L, base);
  return ok;
}

const LMP_MethodEntry<LMP_Scene> LMP_Scene::methods[] = {
    {"clear", nullptr, &sceneClear},
    {"getBounds", nullptr, &sceneGetBounds},
    LMP_iGetter<LMP_Scene, &MDL_Scene::elasticity>("getElasticity"),
    LMP_iGetter<LMP_Scene, &MDL_Scene::friction>("getFriction"),
    LMP_iGetter<LMP_Scene, &MDL_Scene::gravity>("getGravity"),
    LMP_iGetter<LMP_Scene, &MDL_Scene::integrationStep>("getIntegrationStep"),
    {"getObject", nullptr, &sceneGetObject},
    {"setBounds", nullptr, &sceneSetBounds},
    {"setCallback", nullptr, &sceneSetCallback},
    LMP_iSetter<LMP_Scene, &MDL_Scene::friction>("setFriction"),
    LMP_iSetter<LMP_Scene, &MDL_Scene::elasticity>("setElasticity"),
    LMP_iSetter<LMP_Scene, &MDL_Scene::gravity>("setGravity"),
    {"setIntegrationStep", nullptr, &sceneSetIntegrationStep},
    {"setUserData", nullptr, &sceneSetUserData},
    {"getUserData", nullptr, &sceneGetUserData},
    LMP_iSetter<LMP_Scene, &MDL_Scene::active>("setActive"),
    LMP_iGetter<LMP_Scene, &MDL_Scene::active>("getActive"),
    {nullptr, nullptr, nullptr},
};

LMP_BIND_CLASS(Scene, LMP_Scene);

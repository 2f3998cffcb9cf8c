// The script value types v3, v2, color and m33.
#include "script/LMP_Values.h"

#include <cmath>
#include <cstring>

#include <lua.hpp>

#include "math/MDL_Frame.h"
#include "script/LMP_Binding.h"
#include "script/LMP_CheckArgs.h"

namespace {

// The addresses of these four constants, not their text, are the registry keys of the metatables,
// and countOf tells the types apart by comparing pointers to them.
const char* const kV3 = "v3";
const char* const kV2 = "v2";
const char* const kColor = "color";
const char* const kM33 = "m33";

// Each type's metatable is also kept in the registry under a light userdata
// key (the address of its name constant), which is found without hashing a
// string: values are made and checked in every other script line.
const void* keyOf(const char* type) {
  // Pointer equality covers callers that pass the constants themselves; strcmp covers an equal
  // string from elsewhere, such as the Vec names below. The result is the address of the constant,
  // so LMP_iCheckValue can read the constant back through it.
  if (type == kV3 || !std::strcmp(type, kV3)) return &kV3;
  if (type == kV2 || !std::strcmp(type, kV2)) return &kV2;
  if (type == kColor || !std::strcmp(type, kColor)) return &kColor;
  if (type == kM33 || !std::strcmp(type, kM33)) return &kM33;
  // An unknown name has no key, and callers fall back to the name-keyed luaL metatable.
  return nullptr;
}

// Always leaves exactly one value on the stack: the keyed metatable, or else whatever
// luaL_getmetatable finds under the name, which is nil for a name never registered.
void pushMetatable(lua_State* L, const char* type) {
  if (const void* key = keyOf(type)) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, key);
    // The found metatable stays on top; only a nil is popped before the fallback, so the stack
    // grows by one on either path.
    if (!lua_isnil(L, -1)) return;
    lua_pop(L, 1);
  }
  luaL_getmetatable(L, type);
}

double* pushValue(lua_State* L, const char* type, int count) {
  auto* d = static_cast<double*>(lua_newuserdata(L, sizeof(double) * count));
  // lua_newuserdata hands back uninitialised memory; zeroing gives every new value defined
  // components, which callers rely on when they fill only some of them (vNew<4> with no arguments
  // sets only the alpha).
  std::memset(d, 0, sizeof(double) * count);
  pushMetatable(L, type);
  // The metatable is at -1 and the new block at -2; setting pops the metatable, so the caller
  // finds the block on top.
  lua_setmetatable(L, -2);
  return d;
}

// The doubles of each type.
size_t countOf(const char* type) {
  // Only pointer identity is tested, so type must be one of the four constants: any other pointer,
  // even to an equal string, counts as 9 doubles. LMP_iCheckValue maps names to the constants
  // before calling testValue for this reason.
  if (type == kV3) return 3;
  if (type == kV2) return 2;
  if (type == kColor) return 4;
  return 9;
}

// luaL_testudata through the keyed metatable. The metatable alone proves
// nothing (debug.setmetatable gives any userdata any metatable), so the
// block must also have the type's size: a smaller block would be written
// past its end.
double* testValue(lua_State* L, int index, const char* type) {
  // A v2 block must be exactly 16 bytes, so a 24-byte v3 passed where a v2 is wanted fails here
  // before its metatable is read. Light userdata fail the type test.
  if (lua_type(L, index) != LUA_TUSERDATA || lua_rawlen(L, index) != sizeof(double) * countOf(type))
    return nullptr;
  void* p = lua_touserdata(L, index);
  // A userdata without a metatable pushes nothing, so this return leaves the stack unchanged.
  if (!lua_getmetatable(L, index)) return nullptr;
  pushMetatable(L, type);
  // Raw equality compares the two tables by identity without calling any __eq metamethod.
  bool same = lua_rawequal(L, -1, -2);
  // Pops both metatables, so the stack is as on entry whatever the answer.
  lua_pop(L, 2);
  return same ? static_cast<double*>(p) : nullptr;
}

}  // namespace

// Each push sizes its block to the count countOf gives for the same constant, so values made here
// pass testValue.
double* LMP_iPushV3(lua_State* L) { return pushValue(L, kV3, 3); }
double* LMP_iPushV2(lua_State* L) { return pushValue(L, kV2, 2); }
double* LMP_iPushColor(lua_State* L) { return pushValue(L, kColor, 4); }
double* LMP_iPushM33(lua_State* L) { return pushValue(L, kM33, 9); }

// Fills the zeroed block with x, y, z in that order, the indices 0 to 2 read by the x, y and z
// accessors.
void LMP_iPushV3(lua_State* L, const v3& value) {
  double* d = LMP_iPushV3(L);
  d[0] = value.x;
  d[1] = value.y;
  d[2] = value.z;
}

void LMP_iPushV2(lua_State* L, const v2& value) {
  double* d = LMP_iPushV2(L);
  d[0] = value.x;
  d[1] = value.y;
}

void LMP_iPushM33(lua_State* L, const m33& value) {
  double* d = LMP_iPushM33(L);
  // Column c takes d[3c] to d[3c+2]; for example the y of the second column lands in d[4]. toM33,
  // mSet and the column methods read this same layout.
  for (int c = 0; c < 3; ++c) {
    d[3 * c] = value.c[c].x;
    d[3 * c + 1] = value.c[c].y;
    d[3 * c + 2] = value.c[c].z;
  }
}

// The type is chosen by count: 2 gives v2, 3 v3, 4 color, and any other n, not only 9, gives an
// m33.
double* LMP_iPushValueOfSize(lua_State* L, int n) {
  switch (n) {
    case 2: return LMP_iPushV2(L);
    case 3: return LMP_iPushV3(L);
    case 4: return LMP_iPushColor(L);
    default: return LMP_iPushM33(L);
  }
}

// These return null without raising, for optional or overloaded arguments.
double* LMP_iToV3(lua_State* L, int index) { return testValue(L, index, kV3); }
double* LMP_iToV2(lua_State* L, int index) { return testValue(L, index, kV2); }
double* LMP_iToColor(lua_State* L, int index) { return testValue(L, index, kColor); }
double* LMP_iToM33(lua_State* L, int index) { return testValue(L, index, kM33); }

double* LMP_iCheckValue(lua_State* L, int index, const char* type) {
  // For the four known names, type is replaced by the matching constant so the pointer-based
  // countOf sees the right size. An unknown name keeps its own pointer and is measured as 9
  // doubles.
  const char* own = type;
  // keyOf returns the address of one of the name constants, so dereferencing it yields that
  // constant.
  if (const void* key = keyOf(type)) own = *static_cast<const char* const*>(key);
  if (double* p = testValue(L, index, own)) return p;
  // The message of luaL_checkudata.
  luaL_argerror(L, index, lua_pushfstring(L, "%s expected, got %s", type, luaL_typename(L, index)));
  // Not reached, since the error above never returns; the statement only satisfies the signature.
  return nullptr;
}

// ----- Methods and metamethods -------------------------------------------------

namespace {

// Script angles are given in degrees and are multiplied by this before trigonometry or an m33
// rotation.
constexpr double kDegree = 0.017453292519943295;

// Raises the argument error on a mismatch, so callers of check never receive null.
double* check(lua_State* L, int index, const char* type) { return LMP_iCheckValue(L, index, type); }

// A plain number argument: a number or numeric string, anything else 0.
double number(lua_State* L, int index) { return lua_tonumberx(L, index, nullptr); }
// A non-number argument is read as 0 before it is turned into an int.
int index(lua_State* L, int i) { return LMP_iNumberToInt(number(L, i)); }

// Raises no error; type and count must agree as countOf expects.
double* push(lua_State* L, const char* type, int count) { return pushValue(L, type, count); }

// The three vector-like types share their component-wise methods; the
// upvalue-free functions below are instantiated per type.
template <int N>
struct Vec;
// These are separate pointers from kV3 and the others; check and push map them back through
// keyOf's string comparison, so they must spell the type names exactly.
template <>
struct Vec<3> {
  static constexpr const char* name = "v3";
};
template <>
struct Vec<2> {
  static constexpr const char* name = "v2";
};
template <>
struct Vec<4> {
  static constexpr const char* name = "color";
};

template <int N>
int vAdd(lua_State* L) {
  double* a = check(L, 1, Vec<N>::name);
  double* b = check(L, 2, Vec<N>::name);
  // a and b stay valid after this push because both userdata are still arguments on the stack, out
  // of the collector's reach.
  double* r = push(L, Vec<N>::name, N);
  for (int i = 0; i < N; ++i) r[i] = a[i] + b[i];
  return 1;
}

template <int N>
int vSub(lua_State* L) {
  double* a = check(L, 1, Vec<N>::name);
  double* b = check(L, 2, Vec<N>::name);
  double* r = push(L, Vec<N>::name, N);
  for (int i = 0; i < N; ++i) r[i] = a[i] - b[i];
  return 1;
}

template <int N>
int vUnm(lua_State* L) {
  double* a = check(L, 1, Vec<N>::name);
  double* r = push(L, Vec<N>::name, N);
  for (int i = 0; i < N; ++i) r[i] = -a[i];
  return 1;
}

template <int N>
int vScaled(lua_State* L, const double* a, double k) {
  double* r = push(L, Vec<N>::name, N);
  for (int i = 0; i < N; ++i) r[i] = a[i] * k;
  return 1;
}

// A number on either side scales the value. Two values give, for v2, the scalar 2D cross product,
// for v3 a new cross-product v3, and for color an error report.
template <int N>
int vMul(lua_State* L) {
  // lua_isnumber also accepts numeric strings, so "2" * v scales v by 2.
  if (lua_isnumber(L, 1)) return vScaled<N>(L, check(L, 2, Vec<N>::name), lua_tonumber(L, 1));
  if (lua_isnumber(L, 2)) return vScaled<N>(L, check(L, 1, Vec<N>::name), lua_tonumber(L, 2));
  if constexpr (N == 4) {
    LMP_iReportError(L, "Bad parameters for v4 multiplication");
    return 0;
  } else {
    double* a = check(L, 1, Vec<N>::name);
    double* b = check(L, 2, Vec<N>::name);
    if constexpr (N == 2) {
      // For example (1,0) * (0,1) gives 1·1 − 0·0 = 1.
      lua_pushnumber(L, a[0] * b[1] - a[1] * b[0]);
    } else {
      double* r = push(L, Vec<N>::name, N);
      // For example (1,0,0) * (0,1,0) gives (0,0,1).
      double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
      r[0] = x;
      r[1] = y;
      r[2] = z;
    }
    return 1;
  }
}

template <int N>
int vDiv(lua_State* L) {
  double* a = check(L, 1, Vec<N>::name);
  // Only value / number is handled; any other divisor returns no result, which Lua adjusts to nil.
  if (!lua_isnumber(L, 2)) return 0;
  // Divides by multiplying with the reciprocal: (2,4) / 2 scales by 0.5 to (1,2), and a divisor of
  // 0 gives infinite or NaN components under IEEE arithmetic.
  return vScaled<N>(L, a, 1.0 / lua_tonumber(L, 2));
}

template <int N>
int vEq(lua_State* L) {
  double* a = check(L, 1, Vec<N>::name);
  double* b = check(L, 2, Vec<N>::name);
  bool same = true;
  // Exact double comparison, so a NaN component makes two values unequal even to themselves.
  for (int i = 0; i < N; ++i) same = same && a[i] == b[i];
  lua_pushboolean(L, same);
  return 1;
}

template <int N>
int vToString(lua_State* L) {
  double* a = check(L, 1, Vec<N>::name);
  if constexpr (N == 3)
    lua_pushfstring(L, "v3(%f,%f,%f)", a[0], a[1], a[2]);
  else if constexpr (N == 2)
    lua_pushfstring(L, "v2(%f,%f)", a[0], a[1]);
  else
    lua_pushfstring(L, "color(%f,%f,%f,%f)", a[0], a[1], a[2], a[3]);
  return 1;
}

template <int N, int I>
int vGet(lua_State* L) {
  lua_pushnumber(L, check(L, 1, Vec<N>::name)[I]);
  return 1;
}

template <int N, int I>
int vSetOne(lua_State* L) {
  // A non-number argument sets the component to 0 instead of raising.
  check(L, 1, Vec<N>::name)[I] = number(L, 2);
  return 0;
}

template <int N>
int vSet(lua_State* L) {
  double* a = check(L, 1, Vec<N>::name);
  // Missing trailing arguments also become 0: v:set(1) on a v3 gives (1,0,0).
  for (int i = 0; i < N; ++i) a[i] = number(L, i + 2);
  return 0;
}

template <int N>
double length(const double* a) {
  double s = 0;
  for (int i = 0; i < N; ++i) s += a[i] * a[i];
  return std::sqrt(s);
}

template <int N>
int vNorm(lua_State* L) {
  lua_pushnumber(L, length<N>(check(L, 1, Vec<N>::name)));
  return 1;
}

// Changes the value in place and answers whether it could: (3,4) becomes (0.6,0.8) and true, while
// a zero vector stays as it is and false is returned.
template <int N>
int vNormalize(lua_State* L) {
  double* a = check(L, 1, Vec<N>::name);
  double l = length<N>(a);
  if (l > 0)
    for (int i = 0; i < N; ++i) a[i] /= l;
  lua_pushboolean(L, l > 0);
  return 1;
}

template <int N>
int vReset(lua_State* L) {
  double* a = check(L, 1, Vec<N>::name);
  for (int i = 0; i < N; ++i) a[i] = 0;
  return 0;
}

template <int N>
int vDot(lua_State* L) {
  double* a = check(L, 1, Vec<N>::name);
  double* b = check(L, 2, Vec<N>::name);
  double s = 0;
  for (int i = 0; i < N; ++i) s += a[i] * b[i];
  lua_pushnumber(L, s);
  return 1;
}

template <int N>
int vGap(lua_State* L) {
  double* a = check(L, 1, Vec<N>::name);
  double* b = check(L, 2, Vec<N>::name);
  // For example (0,0) and (3,4) differ by (−3,−4), whose length 5 is returned.
  double d[N];
  for (int i = 0; i < N; ++i) d[i] = a[i] - b[i];
  lua_pushnumber(L, length<N>(d));
  return 1;
}

// Drops z and returns a new v2; the v3 itself is unchanged.
int v3Xy(lua_State* L) {
  double* a = check(L, 1, kV3);
  double* r = LMP_iPushV2(L);
  r[0] = a[0];
  r[1] = a[1];
  return 1;
}

// Rotates the value in place about the given axis by an angle in degrees, handing the cosine and
// sine to v3::rotateByCosSin.
int v3Rotate(lua_State* L) {
  double* a = check(L, 1, kV3);
  double* axis = check(L, 2, kV3);
  double angle = number(L, 3) * kDegree;
  v3 p{a[0], a[1], a[2]};
  v3::rotateByCosSin(p, v3{axis[0], axis[1], axis[2]}, std::cos(angle), std::sin(angle));
  a[0] = p.x;
  a[1] = p.y;
  a[2] = p.z;
  return 0;
}

// Reads the value as (r, theta, phi) with angles in degrees, theta measured from +z and phi in the
// xy plane from +x, and overwrites it in place: (1, 90, 0) becomes (1, 0, 0) up to rounding.
int v3SphericalToCartesian(lua_State* L) {
  double* a = check(L, 1, kV3);
  double r = a[0], theta = a[1] * kDegree, phi = a[2] * kDegree;
  a[0] = r * std::sin(theta) * std::cos(phi);
  a[1] = r * std::sin(theta) * std::sin(phi);
  a[2] = r * std::cos(theta);
  return 0;
}

int v3CartesianToSpherical(lua_State* L) {
  double* a = check(L, 1, kV3);
  double r = length<3>(a);
  // The origin has no direction: its angles are 0.
  double theta = r > 0 ? std::acos(a[2] / r) : 0;
  // atan2 covers every quadrant and x = 0; (0,0,2) gives r 2, theta acos(1) = 0, and phi
  // atan2(0,0) = 0.
  double phi = std::atan2(a[1], a[0]);
  a[0] = r;
  a[1] = theta;
  a[2] = phi;
  return 0;
}

// Returns the red, green and blue as a new v3; the alpha is dropped and the color is unchanged.
int colorRgb(lua_State* L) {
  double* a = check(L, 1, kColor);
  double* r = LMP_iPushV3(L);
  r[0] = a[0];
  r[1] = a[1];
  r[2] = a[2];
  return 1;
}

int colorSetRgb(lua_State* L) {
  double* a = check(L, 1, kColor);
  // Shifts the arguments down so the "V" spec of LMP_iCheckArgs reads the v3 as its first
  // argument.
  lua_remove(L, 1);
  double* v = nullptr;
  // On bad arguments the color is left unchanged.
  if (!LMP_iCheckArgs(L, "V", &v)) return 0;
  a[0] = v[0];
  a[1] = v[1];
  a[2] = v[2];
  return 0;
}

// ----- Constructors -------------------------------------------------------------

template <int N>
int vNew(lua_State* L) {
  // Three forms: no arguments give zeros (a color gets alpha 1), N numbers give those components,
  // and one value of the same type gives a copy.
  double* r;
  if (lua_gettop(L) == 0) {
    r = push(L, Vec<N>::name, N);
    if constexpr (N == 4) r[3] = 1;  // opaque black
    return 1;
  }
  // Only the first argument is tested loosely; the other N−1 must be numbers or luaL_checknumber
  // raises, so v3(1, 2) fails at argument 3.
  if (lua_isnumber(L, 1)) {
    // All components are read before anything is pushed, so a raise from luaL_checknumber leaves
    // no half-filled value behind.
    double c[N];
    c[0] = lua_tonumber(L, 1);
    for (int i = 1; i < N; ++i) c[i] = luaL_checknumber(L, i + 1);
    r = push(L, Vec<N>::name, N);
    std::memcpy(r, c, sizeof c);
    return 1;
  }
  // Anything else must be a value of the same type; v3(v2(...)) raises the argument error.
  double* source = check(L, 1, Vec<N>::name);
  r = push(L, Vec<N>::name, N);
  std::memcpy(r, source, sizeof(double) * N);
  return 1;
}

// ----- m33 ------------------------------------------------------------------

m33 toM33(const double* d) {
  m33 m;
  // The cast to void* lets memcpy write into the m33 object as raw bytes; this depends on the
  // layout assertion below.
  std::memcpy(static_cast<void*>(&m), d, sizeof m);
  return m;
}

void fromM33(double* d, const m33& m) { std::memcpy(d, static_cast<const void*>(&m), sizeof m); }

// toM33 and fromM33 copy raw bytes, so m33 must be nine doubles in the column order LMP_iPushM33
// uses; the assertion checks only the size.
static_assert(sizeof(m33) == 9 * sizeof(double), "m33 is nine doubles, column by column");

void setIdentity(double* d) { fromM33(d, m33::identity()); }

// No arguments give the identity, one m33 gives a copy, and three v3 give the columns in order.
int mNew(lua_State* L) {
  int n = lua_gettop(L);
  if (n == 0) {
    setIdentity(LMP_iPushM33(L));
    return 1;
  }
  if (n == 1) {
    double* source = check(L, 1, kM33);
    std::memcpy(LMP_iPushM33(L), source, sizeof(double) * 9);
    return 1;
  }
  // Two arguments, or more than three, are reported instead of building a matrix.
  if (n != 3) {
    LMP_iReportError(L, "Bad arguments count for m33 creation");
    return 0;
  }
  double* c1 = check(L, 1, kV3);
  double* c2 = check(L, 2, kV3);
  double* c3 = check(L, 3, kV3);
  double* r = LMP_iPushM33(L);
  std::memcpy(r, c1, sizeof(double) * 3);
  std::memcpy(r + 3, c2, sizeof(double) * 3);
  std::memcpy(r + 6, c3, sizeof(double) * 3);
  return 1;
}

int mAdd(lua_State* L) {
  double* a = check(L, 1, kM33);
  double* b = check(L, 2, kM33);
  double* r = LMP_iPushM33(L);
  for (int i = 0; i < 9; ++i) r[i] = a[i] + b[i];
  return 1;
}

int mScaled(lua_State* L, const double* a, double k) {
  double* r = LMP_iPushM33(L);
  for (int i = 0; i < 9; ++i) r[i] = a[i] * k;
  return 1;
}

int mMul(lua_State* L) {
  if (lua_isnumber(L, 1)) return mScaled(L, check(L, 2, kM33), lua_tonumber(L, 1));
  if (lua_isnumber(L, 2)) return mScaled(L, check(L, 1, kM33), lua_tonumber(L, 2));
  // Both operands are copied out, so the product goes into a fresh m33 and neither value changes.
  m33 a = toM33(check(L, 1, kM33));
  m33 b = toM33(check(L, 2, kM33));
  m33::preMultiply(a, b);  // the second operand applied to each column of the first
  fromM33(LMP_iPushM33(L), a);
  return 1;
}

int mEq(lua_State* L) {
  double* a = check(L, 1, kM33);
  double* b = check(L, 2, kM33);
  bool same = true;
  for (int i = 0; i < 9; ++i) same = same && a[i] == b[i];
  lua_pushboolean(L, same);
  return 1;
}

int mToString(lua_State* L) {
  double* a = check(L, 1, kM33);
  lua_pushfstring(L, "m33(v3(%f,%f,%f),v3(%f,%f,%f),v3(%f,%f,%f))", a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                  a[8]);
  return 1;
}

// Here column and row are 0-based, 0 to 2, and out-of-range indices are ignored: m:set(2, 1, 5)
// writes d[7], the y of the third column.
int mSet(lua_State* L) {
  double* a = check(L, 1, kM33);
  int column = index(L, 2), row = index(L, 3);
  if (column >= 0 && column <= 2 && row >= 0 && row <= 2) a[3 * column + row] = number(L, 4);
  return 0;
}

// Columns here are 1-based: column 2 takes d[3] to d[5], and any other column number does nothing.
int mSetColumn(lua_State* L) {
  double* a = check(L, 1, kM33);
  int column = index(L, 2);
  double* v = check(L, 3, kV3);
  if (column >= 1 && column <= 3) std::memcpy(a + 3 * (column - 1), v, sizeof(double) * 3);
  return 0;
}

int mGetColumn(lua_State* L) {
  double* a = check(L, 1, kM33);
  int column = index(L, 2);
  // An out-of-range column returns no result, which Lua reads as nil.
  if (column < 1 || column > 3) return 0;
  std::memcpy(LMP_iPushV3(L), a + 3 * (column - 1), sizeof(double) * 3);
  return 1;
}

// An axis id 1..3 (AXIS_X..AXIS_Z) as a column index, or -1.
int axisColumn(lua_State* L, int i) {
  if (!lua_isnumber(L, i)) return -1;
  int axis = index(L, i);
  return axis >= 1 && axis <= 3 ? axis - 1 : -1;
}

int mOrthonormalize(lua_State* L) {
  double* a = check(L, 1, kM33);
  // With no second argument k is 1, the column of axis id 2.
  int k = lua_gettop(L) >= 2 ? axisColumn(L, 2) : 1;
  if (k < 0) {
    LMP_iReportError(L, "Invalid axis ID");
    return 0;
  }
  m33 m = toM33(a);
  bool ok = m33::orthonormalize(m, k);
  // The matrix is written back whatever ok says, so the caller sees whatever m33::orthonormalize
  // left in m.
  fromM33(a, m);
  lua_pushboolean(L, ok);
  return 1;
}

int mReset(lua_State* L) {
  // Resets to the identity, not to zeros as vReset does.
  setIdentity(check(L, 1, kM33));
  return 0;
}

int mRotate(lua_State* L) {
  double* a = check(L, 1, kM33);
  double* axis = check(L, 2, kV3);
  m33 m = toM33(a);
  // The angle argument is in degrees.
  m33::rotate(m, v3{axis[0], axis[1], axis[2]}, number(L, 3) * kDegree);
  fromM33(a, m);
  return 0;
}

int mRotateAxis(lua_State* L) {
  double* a = check(L, 1, kM33);
  int k = axisColumn(L, 2);
  if (k < 0) {
    LMP_iReportError(L, "Invalid axis ID");
    return 0;
  }
  m33 m = toM33(a);
  m33::rotateAxis(m, k, number(L, 3) * kDegree);
  fromM33(a, m);
  return 0;
}

int mSetScale(lua_State* L) {
  double* a = check(L, 1, kM33);
  double* s = check(L, 2, kV3);
  m33 m = toM33(a);
  m33::setScale(m, v3{s[0], s[1], s[2]});
  fromM33(a, m);
  return 0;
}

int mGetScale(lua_State* L) {
  double* a = check(L, 1, kM33);
  double* r = LMP_iPushV3(L);
  // Each entry is a column's length: after scaling an identity by (2,1,1) this gives (2,1,1).
  for (int c = 0; c < 3; ++c) r[c] = length<3>(a + 3 * c);
  return 1;
}

int mScale(lua_State* L) {
  double* a = check(L, 1, kM33);
  double* s = check(L, 2, kV3);
  // Multiplies column c by s[c] in place, so each column keeps its direction; the x of s scales
  // the first column.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) a[3 * c + r] *= s[c];
  return 0;
}

// luaL_setfuncs stores these in the metatable, which openType also makes its own __index, so v + w
// and v:x() both resolve through this one table.
const luaL_Reg kV3Methods[] = {
    {"__add", vAdd<3>},
    {"__sub", vSub<3>},
    {"__unm", vUnm<3>},
    {"__mul", vMul<3>},
    {"__div", vDiv<3>},
    {"__eq", vEq<3>},
    {"__tostring", vToString<3>},
    {"x", vGet<3, 0>},
    {"y", vGet<3, 1>},
    {"z", vGet<3, 2>},
    {"xy", v3Xy},
    {"set", vSet<3>},
    {"setX", vSetOne<3, 0>},
    {"setY", vSetOne<3, 1>},
    {"setZ", vSetOne<3, 2>},
    {"norm", vNorm<3>},
    {"normalize", vNormalize<3>},
    {"reset", vReset<3>},
    {"dot", vDot<3>},
    {"gap", vGap<3>},
    {"rotate", v3Rotate},
    {"sphericalToCartesian", v3SphericalToCartesian},
    {"cartesianToSpherical", v3CartesianToSpherical},
    {nullptr, nullptr},
};

const luaL_Reg kV2Methods[] = {
    {"__add", vAdd<2>},
    {"__sub", vSub<2>},
    {"__unm", vUnm<2>},
    {"__mul", vMul<2>},
    {"__div", vDiv<2>},
    {"__eq", vEq<2>},
    {"__tostring", vToString<2>},
    {"x", vGet<2, 0>},
    {"y", vGet<2, 1>},
    {"set", vSet<2>},
    {"setX", vSetOne<2, 0>},
    {"setY", vSetOne<2, 1>},
    {"norm", vNorm<2>},
    {"normalize", vNormalize<2>},
    {"reset", vReset<2>},
    {"dot", vDot<2>},
    {"gap", vGap<2>},
    {nullptr, nullptr},
};

// color has no __div, so dividing a color raises Lua's arithmetic error.
const luaL_Reg kColorMethods[] = {
    {"__add", vAdd<4>},
    {"__sub", vSub<4>},
    {"__unm", vUnm<4>},
    {"__mul", vMul<4>},
    {"__eq", vEq<4>},
    {"__tostring", vToString<4>},
    {"r", vGet<4, 0>},
    {"g", vGet<4, 1>},
    {"b", vGet<4, 2>},
    {"a", vGet<4, 3>},
    {"rgb", colorRgb},
    {"set", vSet<4>},
    {"setR", vSetOne<4, 0>},
    {"setG", vSetOne<4, 1>},
    {"setB", vSetOne<4, 2>},
    {"setA", vSetOne<4, 3>},
    {"setRGB", colorSetRgb},
    {"norm", vNorm<4>},
    {"normalize", vNormalize<4>},
    {"reset", vReset<4>},
    {"dot", vDot<4>},
    {"gap", vGap<4>},
    {nullptr, nullptr},
};

// m33 has no __sub, __unm or __div entries; those operators raise Lua's arithmetic error.
const luaL_Reg kM33Methods[] = {
    {"__add", mAdd},
    {"__mul", mMul},
    {"__eq", mEq},
    {"__tostring", mToString},
    {"set", mSet},
    {"setColumn", mSetColumn},
    {"getColumn", mGetColumn},
    {"orthonormalize", mOrthonormalize},
    {"reset", mReset},
    {"rotate", mRotate},
    {"rotateAxis", mRotateAxis},
    {"setScale", mSetScale},
    {"getScale", mGetScale},
    {"scale", mScale},
    {nullptr, nullptr},
};

void openType(lua_State* L, const char* name, const luaL_Reg* methods, lua_CFunction constructor) {
  // luaL_newmetatable returns 0 when the name is already in the registry and pushes the existing
  // table; the methods are filled only the first time, while the keyed copy and the global
  // constructor are set on every call.
  if (luaL_newmetatable(L, name)) {
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    luaL_setfuncs(L, methods, 0);
  }
  if (const void* key = keyOf(name)) {
    // Stores the metatable under the light-userdata key that pushMetatable reads first.
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, key);
  }
  // Pops the metatable so the stack is as on entry.
  lua_pop(L, 1);
  lua_pushcfunction(L, constructor);
  lua_setglobal(L, name);
}

}  // namespace

// Until this runs, pushMetatable finds nil and new values get no metatable, so testValue rejects
// them.
void LMP_iOpenValues(lua_State* L) {
  openType(L, kV3, kV3Methods, vNew<3>);
  openType(L, kV2, kV2Methods, vNew<2>);
  openType(L, kColor, kColorMethods, vNew<4>);
  openType(L, kM33, kM33Methods, mNew);
}

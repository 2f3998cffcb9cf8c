// The io library on the file layer, print, the panic handler and the debug
// prompt. The player has no console: a script file handle is a CTRL_File, so
// scripts can read package entries and "//" disk files, and the standard
// outputs go to the debug log. The standard input offers no data.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <lua.hpp>

#include "package/CTRL_File.h"
#include "script/LMP_CheckArgs.h"
#include "script/LMP_Library.h"

namespace {

// Registry keys of the current default input and output file objects; io.read, io.write, io.lines,
// io.close and io.input/io.output all look the file up here.
const char* const kInput = "_IO_input";
const char* const kOutput = "_IO_output";
// Skipping this prefix turns "_IO_input" into "input" in getIoFile's "standard input file is
// closed" message.
const size_t kPrefixLength = 4;  // "_IO_"

// Counted as standard by isStd beside whatever CTRL_iIsStdHandle accepts, so reads, peeks and
// seeks on it find no data.
CTRL_File* const kStdin = CTRL_iStdHandle(1);

// The block of a script file object (metatable "FILE*"): the file and the
// function that closes it; a null close function marks a closed file.
// Its size is its mark: the checks below take a "FILE*" userdata only at
// this size, which no other userdata of the state has (the value types hold
// 2, 3, 4 or 9 doubles, a proxy slot 5 words), so a value given this
// metatable is refused rather than read as a file and a close function.
struct Stream {
  CTRL_File* file;
  lua_CFunction close;
  uint64_t reserved[4];
};
// testStream compares lua_rawlen against sizeof(Stream), so changing the fields without keeping
// this size breaks every file check.
static_assert(sizeof(Stream) == 48, "a file block must keep a size of its own");

bool isStd(const CTRL_File* f) { return f == kStdin || CTRL_iIsStdHandle(f); }
// Null is neither disk nor package; the two non-standard kinds differ only in isDisk.
bool isDisk(const CTRL_File* f) { return f && !isStd(f) && f->isDisk; }
bool isPackage(const CTRL_File* f) { return f && !isStd(f) && !f->isDisk; }

CTRL_File* openFile(lua_State* L, const char* name, const char* mode) {
  // Cleared first so a stale error number from an earlier call cannot show in the message;
  // strerror(ENOENT) then reads as a missing file.
  errno = 0;
  CTRL_File* f = CTRL_iFileOpen(LMP_iGetController(L), name, mode);
  if (!f && errno == 0) errno = ENOENT;  // a package miss sets no error number
  return f;
}

Stream* testStream(lua_State* L, int index) {
  auto* p = static_cast<Stream*>(luaL_testudata(L, index, LUA_FILEHANDLE));
  // luaL_testudata already rejects non-userdata and other metatables; the length test adds the
  // size mark.
  return p && lua_rawlen(L, index) == sizeof(Stream) ? p : nullptr;
}

// A file argument at index 1, with the argument error of luaL_checkudata.
Stream* toStream(lua_State* L) {
  Stream* p = testStream(L, 1);
  // lua_pushfstring builds the text and luaL_argerror raises it, so this never returns on failure.
  if (!p) luaL_argerror(L, 1, lua_pushfstring(L, "%s expected, got %s", LUA_FILEHANDLE, luaL_typename(L, 1)));
  return p;
}

CTRL_File* toFile(lua_State* L) {
  Stream* p = toStream(L);
  // A null close function is the closed mark set by auxClose, so a file closed once fails here
  // rather than reaching the file layer.
  if (!p->close) luaL_error(L, "attempt to use a closed file");
  return p->file;
}

Stream* newPreFile(lua_State* L) {
  auto* p = static_cast<Stream*>(lua_newuserdata(L, sizeof(Stream)));
  *p = Stream{};
  luaL_setmetatable(L, LUA_FILEHANDLE);
  return p;
}

int closeFile(lua_State* L) {
  Stream* p = toStream(L);
  int result = CTRL_iFileClose(p->file);
  // Cleared so nothing touches the closed handle again; the result is true, or nil, message and
  // error number from luaL_fileresult.
  p->file = nullptr;
  return luaL_fileresult(L, result == 0, nullptr);
}

Stream* newFile(lua_State* L) {
  Stream* p = newPreFile(L);
  p->close = &closeFile;
  return p;
}

void openCheckFile(lua_State* L, const char* name, const char* mode) {
  Stream* p = newFile(L);
  // The object stays on the stack; if the open fails the error leaves it behind with a null file,
  // which fGc skips.
  p->file = openFile(L, name, mode);
  if (!p->file) luaL_error(L, "cannot open file " LUA_QS " (%s)", name, strerror(errno));
}

int auxClose(lua_State* L) {
  Stream* p = toStream(L);
  lua_CFunction close = p->close;
  // Cleared before the call so the file reads as closed even if closing fails; noClose puts itself
  // back.
  p->close = nullptr;
  return close(L);
}

int noClose(lua_State* L) {
  Stream* p = toStream(L);
  // auxClose cleared the close function, so restoring it keeps the standard file open, and the nil
  // plus message mirror a failed close.
  p->close = &noClose;  // standard files stay open
  lua_pushnil(L);
  lua_pushliteral(L, "cannot close standard file");
  return 2;
}

CTRL_File* getIoFile(lua_State* L, const char* key) {
  // Leaves the registry value on the stack; gRead and gWrite count their arguments with it there.
  lua_getfield(L, LUA_REGISTRYINDEX, key);
  Stream* p = testStream(L, -1);
  if (!p || !p->close) luaL_error(L, "standard %s file is closed", key + kPrefixLength);
  return p->file;
}

// ----- Reading ---------------------------------------------------------------

size_t readBytes(CTRL_File* f, void* dst, size_t n) { return isStd(f) ? 0 : CTRL_iFileRead(dst, 1, n, f); }

int peekByte(CTRL_File* f) {
  if (isDisk(f)) {
    // Disk files peek with getc/ungetc; package entries read one byte and seek back one; standard
    // handles give EOF.
    int c = getc(f->diskFile);
    if (c != EOF) ungetc(c, f->diskFile);
    return c;
  }
  if (!isPackage(f)) return EOF;
  int c = CTRL_iFileGetc(f);
  if (c != EOF) CTRL_iFileSeek(f, -1, SEEK_CUR);
  return c;
}

int testEof(lua_State* L, CTRL_File* f) {
  // read(0): the empty string is the result when a byte remains; at EOF gRead swaps it for nil.
  lua_pushliteral(L, "");
  return peekByte(f) != EOF;
}

// Lines and numbers are read from disk files only; elsewhere nothing is read.
int readLine(lua_State* L, CTRL_File* f, int chop) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  // Only disk files are read by line; elsewhere the empty result counts as failure and becomes
  // nil.
  if (!isDisk(f)) {
    luaL_pushresult(&b);
    return 0;
  }
  for (;;) {
    char* p = luaL_prepbuffer(&b);
    if (!fgets(p, LUAL_BUFFERSIZE, f->diskFile)) {
      luaL_pushresult(&b);
      // At end of file a partial last line still succeeds; nothing read gives failure.
      return lua_rawlen(L, -1) > 0;
    }
    size_t l = strlen(p);
    // No newline means fgets stopped at the buffer's end or end of file, so the piece is kept and
    // reading goes on.
    if (l == 0 || p[l - 1] != '\n') {
      luaL_addsize(&b, l);
    } else {
      // chop 1 ("*l") drops the newline, chop 0 ("*L") keeps it: "ab\n" gives l=3 and adds 2 or 3
      // bytes.
      luaL_addsize(&b, l - size_t(chop));
      luaL_pushresult(&b);
      return 1;
    }
  }
}

int readNumber(lua_State* L, CTRL_File* f) {
  lua_Number d;
  if (isDisk(f) && fscanf(f->diskFile, LUA_NUMBER_SCAN, &d) == 1) {
    lua_pushnumber(L, d);
    return 1;
  }
  // The pushed nil is what gRead pops and replaces when the format fails.
  lua_pushnil(L);
  return 0;
}

void readAll(lua_State* L, CTRL_File* f) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (;;) {
    char* p = luaL_prepbuffer(&b);
    size_t n = readBytes(f, p, LUAL_BUFFERSIZE);
    luaL_addsize(&b, n);
    // A short block ends the read, so "*a" always succeeds, with the empty string at end of file
    // or on a standard handle.
    if (n < LUAL_BUFFERSIZE) break;
  }
  luaL_pushresult(&b);
}

// Reads in blocks, so a large count on a short file costs only what it reads.
int readChars(lua_State* L, CTRL_File* f, size_t n) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  size_t total = 0;
  while (n > 0) {
    size_t want = n < LUAL_BUFFERSIZE ? n : LUAL_BUFFERSIZE;
    char* p = luaL_prepbuffsize(&b, want);
    size_t got = readBytes(f, p, want);
    luaL_addsize(&b, got);
    total += got;
    n -= got;
    // A short read means the end was reached; success needs at least one byte in total.
    if (got < want) break;
  }
  luaL_pushresult(&b);
  return total > 0;
}

bool hasError(CTRL_File* f) { return isDisk(f) && ferror(f->diskFile); }

int gRead(lua_State* L, CTRL_File* f, int first) {
  // Index 1 holds the file for f:read, and for io.read the file getIoFile pushed on top, so in
  // both cases top minus one counts the formats.
  int nargs = lua_gettop(L) - 1;
  int success;
  int n;
  // Cleared so an error from an earlier operation is not reported for this read.
  if (isDisk(f)) clearerr(f->diskFile);
  if (nargs == 0) {
    success = readLine(L, f, 1);
    n = first + 1;
  } else {
    luaL_checkstack(L, nargs + LUA_MINSTACK, "too many arguments");
    success = 1;
    // Results pile up on the stack; the loop stops after the first failing format, and n - first
    // counts the values pushed.
    for (n = first; nargs-- && success; n++) {
      if (lua_type(L, n) == LUA_TNUMBER) {
        lua_Number count = lua_tonumber(L, n);
        // Below 1, NaN or huge counts become 0, an end-of-file test: read(2.7) reads 2 bytes,
        // read(-5) acts like read(0).
        size_t l = count >= 1 && count < double(SIZE_MAX / 2) ? size_t(count) : 0;
        success = l == 0 ? testEof(L, f) : readChars(L, f, l);
      } else {
        const char* p = lua_tostring(L, n);
        // A string format must begin with '*'; its second character picks the kind, e.g. "*L".
        luaL_argcheck(L, p && p[0] == '*', n, "invalid option");
        switch (p[1]) {
          case 'n': success = readNumber(L, f); break;
          case 'l': success = readLine(L, f, 1); break;
          case 'L': success = readLine(L, f, 0); break;
          case 'a':
            readAll(L, f);
            success = 1;
            break;
          default: return luaL_argerror(L, n, "invalid format");
        }
      }
    }
  }
  // A disk stream error discards the results for nil, message and error number.
  if (hasError(f)) return luaL_fileresult(L, 0, nullptr);
  if (!success) {
    // The failing format's value, the last one pushed, becomes nil.
    lua_pop(L, 1);
    lua_pushnil(L);
  }
  return n - first;
}

int ioRead(lua_State* L) { return gRead(L, getIoFile(L, kInput), 1); }
int fRead(lua_State* L) { return gRead(L, toFile(L), 2); }

int ioReadline(lua_State* L) {
  // Upvalues: 1 the file object, 2 the format count, 3 whether to close at the end, 4 on the
  // formats.
  auto* p = static_cast<Stream*>(lua_touserdata(L, lua_upvalueindex(1)));
  int n = int(lua_tointeger(L, lua_upvalueindex(2)));
  if (!p->close) return luaL_error(L, "file is already closed");
  // Slot 1 stays so the pushed formats begin at index 2, which gRead reads as first with top minus
  // one as their count.
  lua_settop(L, 1);
  for (int i = 1; i <= n; i++) lua_pushvalue(L, lua_upvalueindex(3 + i));
  n = gRead(L, p->file, 2);
  if (!lua_isnil(L, -n)) return n;
  // A nil followed by more results is luaL_fileresult's failure; its message becomes an error of
  // the loop.
  if (n > 1) return luaL_error(L, "%s", lua_tostring(L, -n + 1));
  // Only files io.lines opened itself are closed when the iteration ends; returning no value ends
  // the for loop.
  if (lua_toboolean(L, lua_upvalueindex(3))) {
    lua_settop(L, 0);
    lua_pushvalue(L, lua_upvalueindex(1));
    auxClose(L);
  }
  return 0;
}

void auxLines(lua_State* L, int toClose) {
  int n = lua_gettop(L) - 1;
  // The file, the count, the flag and n formats must fit the LUA_MINSTACK slots a C function is
  // given.
  luaL_argcheck(L, n <= LUA_MINSTACK - 3, LUA_MINSTACK - 3, "too many arguments");
  lua_pushvalue(L, 1);
  lua_pushinteger(L, n);
  lua_pushboolean(L, toClose);
  for (int i = 1; i <= n; i++) lua_pushvalue(L, i + 1);
  lua_pushcclosure(L, ioReadline, 3 + n);
}

int fLines(lua_State* L) {
  // Refuses a closed file or non-file; lines on a file object never close it.
  toFile(L);
  auxLines(L, 0);
  return 1;
}

int ioLines(lua_State* L) {
  int toClose;
  // Pushing nil makes slot 1 exist so lua_replace can put the file there.
  if (lua_isnone(L, 1)) lua_pushnil(L);
  if (lua_isnil(L, 1)) {
    lua_getfield(L, LUA_REGISTRYINDEX, kInput);
    lua_replace(L, 1);
    toFile(L);
    toClose = 0;
  } else {
    const char* name = luaL_checkstring(L, 1);
    // The opened file replaces the name in slot 1, and the loop closes it at end of file.
    openCheckFile(L, name, "r");
    lua_replace(L, 1);
    toClose = 1;
  }
  auxLines(L, toClose);
  return 1;
}

// ----- Writing ---------------------------------------------------------------

bool writeText(CTRL_File* f, const char* s, size_t l) {
  // Standard handles go to the debug log and always succeed; package entries cannot be written and
  // fail with EBADF.
  if (CTRL_iIsStdHandle(f)) {
    CTRL_iFileWrite(s, 1, l, f);  // one debug-log piece, cut at 1,023 bytes
    return true;
  }
  if (!isDisk(f)) {
    errno = EBADF;
    return false;
  }
  return fwrite(s, 1, l, f->diskFile) == l;
}

int gWrite(lua_State* L, CTRL_File* f, int arg) {
  // A copy of the file sits on top past the values, so top minus arg counts only the values and
  // the copy is returned for chaining.
  int nargs = lua_gettop(L) - arg;
  bool status = true;
  for (; nargs--; arg++) {
    if (lua_type(L, arg) == LUA_TNUMBER) {
      char number[64];
      int len = snprintf(number, sizeof number, LUA_NUMBER_FMT, lua_tonumber(L, arg));
      // After one failed write the rest are still type-checked but, by short-circuit, not written.
      status = status && writeText(f, number, size_t(len));
    } else {
      size_t l;
      const char* s = luaL_checklstring(L, arg, &l);
      status = status && writeText(f, s, l);
    }
  }
  if (status) return 1;  // the file is on top
  return luaL_fileresult(L, 0, nullptr);
}

int ioWrite(lua_State* L) { return gWrite(L, getIoFile(L, kOutput), 1); }

int fWrite(lua_State* L) {
  CTRL_File* f = toFile(L);
  lua_pushvalue(L, 1);
  return gWrite(L, f, 2);
}

// ----- Other operations ------------------------------------------------------

int fSeek(lua_State* L) {
  // Indexed by the option position luaL_checkoption returns.
  static const int modes[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  static const char* const names[] = {"set", "cur", "end", nullptr};
  CTRL_File* f = toFile(L);
  int op = luaL_checkoption(L, 2, "cur", names);
  lua_Number p3 = luaL_optnumber(L, 3, 0);
  // Checked before converting so the cast is defined; then the value must be whole: 1.5 becomes 1,
  // which differs, and is refused.
  bool inRange = p3 >= double(LONG_MIN) && p3 < -double(LONG_MIN);
  long offset = inRange ? long(p3) : 0;
  luaL_argcheck(L, inRange && lua_Number(offset) == p3, 3, "not an integer in proper range");
  if (isDisk(f)) {
    if (fseek(f->diskFile, offset, modes[op])) return luaL_fileresult(L, 0, nullptr);
    lua_pushnumber(L, lua_Number(ftell(f->diskFile)));
    return 1;
  }
  if (!isPackage(f)) {
    errno = ESPIPE;
    return luaL_fileresult(L, 0, nullptr);
  }
  CTRL_iFileSeek(f, offset, modes[op]);  // clamped to the entry
  // Package entries report the position after the file layer's seek; standard handles fail with
  // ESPIPE above.
  lua_pushnumber(L, lua_Number(f->position));
  return 1;
}

int fSetvbuf(lua_State* L) {
  static const char* const names[] = {"no", "full", "line", nullptr};
  toFile(L);
  // Arguments are checked as stock Lua checks them, and then ignored.
  luaL_checkoption(L, 2, nullptr, names);
  luaL_optinteger(L, 3, LUAL_BUFFERSIZE);
  lua_pushboolean(L, 1);  // buffering is the file layer's business
  return 1;
}

int flushFile(lua_State* L, CTRL_File* f) {
  // Only disk files have a buffer to flush; any other handle reports success.
  if (isDisk(f)) return luaL_fileresult(L, fflush(f->diskFile) == 0, nullptr);
  lua_pushboolean(L, 1);
  return 1;
}

int ioFlush(lua_State* L) { return flushFile(L, getIoFile(L, kOutput)); }
int fFlush(lua_State* L) { return flushFile(L, toFile(L)); }

int ioClose(lua_State* L) {
  // No argument closes the default output; standard files refuse through noClose.
  if (lua_isnone(L, 1)) lua_getfield(L, LUA_REGISTRYINDEX, kOutput);
  toFile(L);
  return auxClose(L);
}

int fGc(lua_State* L) {
  Stream* p = toStream(L);
  // Standard files also pass, but noClose only restores itself, so they stay open.
  if (p->close && p->file) auxClose(L);
  return 0;
}

int fToString(lua_State* L) {
  Stream* p = toStream(L);
  if (!p->close)
    lua_pushliteral(L, "file (closed)");
  else
    lua_pushfstring(L, "file (%p)", static_cast<void*>(p->file));
  return 1;
}

int ioOpen(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  // The object is pushed before the mode check, so a refused mode leaves it with a null file for
  // the collector.
  Stream* p = newFile(L);
  int i = 0;
  // Accepts [rwa], optional '+', optional 'b', then the end: "r+b" passes, while "rb+" fails
  // because '+' sits where '\0' must be.
  if (!(mode[i] != '\0' && strchr("rwa", mode[i++]) != nullptr && (mode[i] != '+' || ++i) &&
        (mode[i] != 'b' || ++i) && mode[i] == '\0'))
    return luaL_error(L, "invalid mode " LUA_QS " (should match " LUA_QL("[rwa]%%+?b?") ")", mode);
  p->file = openFile(L, name, mode);
  // A failed open gives nil, "name: message" and the error number.
  return p->file ? 1 : luaL_fileresult(L, 0, name);
}

// No process is ever started.
int ioPopen(lua_State* L) {
  const char* command = luaL_checkstring(L, 1);
  luaL_optstring(L, 2, "r");
  errno = ENOSYS;
  return luaL_fileresult(L, 0, command);
}

int ioTmpfile(lua_State* L) {
  Stream* p = newFile(L);
  FILE* stream = tmpfile();
  // On failure the empty object stays below the nil and message, and fGc skips it.
  if (!stream) return luaL_fileresult(L, 0, nullptr);
  auto* f = new CTRL_File();
  f->diskFile = stream;
  f->isDisk = 1;
  f->controller = LMP_iGetController(L);
  p->file = f;
  return 1;
}

int ioType(lua_State* L) {
  luaL_checkany(L, 1);
  Stream* p = testStream(L, 1);
  // Anything that is not a file block of the right size gives nil, not an error.
  if (!p)
    lua_pushnil(L);
  else if (!p->close)
    lua_pushliteral(L, "closed file");
  else
    lua_pushliteral(L, "file");
  return 1;
}

int gIoFile(lua_State* L, const char* key, const char* mode) {
  if (!lua_isnoneornil(L, 1)) {
    // lua_tostring also converts a number, so a number is taken as a file name; any other value
    // must be an open file.
    const char* name = lua_tostring(L, 1);
    if (name) {
      openCheckFile(L, name, mode);
    } else {
      toFile(L);
      lua_pushvalue(L, 1);
    }
    // Only a given argument replaces the default; either way the current default is returned.
    lua_setfield(L, LUA_REGISTRYINDEX, key);
  }
  lua_getfield(L, LUA_REGISTRYINDEX, key);
  return 1;
}

int ioInput(lua_State* L) { return gIoFile(L, kInput, "r"); }
int ioOutput(lua_State* L) { return gIoFile(L, kOutput, "w"); }

const luaL_Reg kIoFunctions[] = {
    {"close", ioClose}, {"flush", ioFlush}, {"input", ioInput},   {"lines", ioLines},
    {"open", ioOpen},   {"output", ioOutput}, {"popen", ioPopen}, {"read", ioRead},
    {"tmpfile", ioTmpfile}, {"type", ioType}, {"write", ioWrite}, {nullptr, nullptr},
};

const luaL_Reg kFileMethods[] = {
    {"close", ioClose},     {"flush", fFlush}, {"lines", fLines},  {"read", fRead},
    {"seek", fSeek},        {"setvbuf", fSetvbuf}, {"write", fWrite}, {"__gc", fGc},
    {"__tostring", fToString}, {nullptr, nullptr},
};

void createStdFile(lua_State* L, CTRL_File* f, const char* key, const char* name) {
  Stream* p = newPreFile(L);
  p->file = f;
  p->close = &noClose;
  if (key) {
    // A copy goes to the registry as a default file; stderr has no key and is only reachable as
    // io.stderr.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, key);
  }
  lua_setfield(L, -2, name);
}

// ----- print and the debug prompt ----------------------------------------------

int basePrint(lua_State* L) {
  int n = lua_gettop(L);
  // The global tostring is looked up at every call, so a script's replacement is used.
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; i++) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    const char* s = lua_tostring(L, -1);
    if (!s) return luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
    // Values are separated by tabs, and the final newline ends the line.
    if (i > 1) CTRL_iDebugLogText("\t");
    CTRL_iDebugLogText(s);
    lua_pop(L, 1);
  }
  CTRL_iDebugLogText("\n");
  return 0;
}

// The standard input offers no data, so the prompt is shown and no command
// is ever read.
int debugPrompt(lua_State*) {
  CTRL_iDebugLogText("lua_debug> ");
  return 0;
}

}  // namespace

int LMP_iOpenIo(lua_State* L) {
  luaL_newlib(L, kIoFunctions);
  luaL_newmetatable(L, LUA_FILEHANDLE);
  // The metatable is its own __index, so file objects find their methods through it.
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  luaL_setfuncs(L, kFileMethods, 0);
  // Leaves the io table on top, where createStdFile sets stdin, stdout and stderr.
  lua_pop(L, 1);
  createStdFile(L, kStdin, kInput, "stdin");
  createStdFile(L, CTRL_FILE_STDOUT, kOutput, "stdout");
  createStdFile(L, CTRL_FILE_STDERR, nullptr, "stderr");
  return 1;
}

void LMP_iInstallOutput(lua_State* L) {
  lua_pushcfunction(L, basePrint);
  lua_setglobal(L, "print");
  // The debug library must already be a global table for debug.debug to be replaced.
  lua_getglobal(L, LUA_DBLIBNAME);
  lua_pushcfunction(L, debugPrompt);
  lua_setfield(L, -2, "debug");
  lua_pop(L, 1);
}

int LMP_iPanic(lua_State* L) {
  const char* text = nullptr;
  int t = lua_type(L, -1);
  // Only strings and numbers are shown; other error values log an empty text.
  if (t == LUA_TSTRING || t == LUA_TNUMBER) text = lua_tostring(L, -1);
  CTRL_iDebugLog("PANIC: unprotected error in call to Lua API (%s)\n", text ? text : "");
  return 0;  // Lua then aborts, as stock Lua does
}

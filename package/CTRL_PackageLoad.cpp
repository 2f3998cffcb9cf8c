// Loading the content package into a controller: unscramble and verify,
// then check the content version in "config.xml".
#include "package/CTRL_PackageLoad.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/CTRL_Array.h"
#include "base/MDL_XmlValues.h"
#include "controller/CTRL_Generic.h"
#include "package/CTRL_Embedded.h"
#include "package/CTRL_File.h"

namespace {

// Compares major, then minor, then patch against CTRL_CONFIG_NEWEST, the first differing field
// deciding. For example, {1, 5, 99} passes because minor 5 < 6, while {1, 6, 5} fails because
// minor is equal and patch 5 > 4.
bool versionSupported(const int32_t v[3]) {
  const int32_t* newest = CTRL_CONFIG_NEWEST;
  if (v[0] != newest[0]) return v[0] < newest[0];
  if (v[1] != newest[1]) return v[1] < newest[1];
  return v[2] <= newest[2];
}

}  // namespace

void CTRL_iFreePackage(CTRL_Package* package) {
  if (!package) return;
  CTRL_iResizeByteBuffer(package, 0);
  delete package;
}

namespace {

// Hands out what the reader extracted, with the messages of its failures.
bool handOut(CTRL_Generic* controller, const char* name, const CTRL_Extracted& e, uint8_t** data, uint32_t* size) {
  // Not found and stopped fail quietly. An unknown compression method stops the player. Damaged
  // data and lack of memory are only logged. The callers clear *data and *size beforehand, so
  // every false return leaves them null and 0.
  switch (e.status) {
    case CTRL_EXTRACT_OK:
      break;
    case CTRL_EXTRACT_NOT_FOUND:
      return false;
    case CTRL_EXTRACT_BAD_METHOD:
      controller->stopOnError("Unknown compression type for file %s", name);
      return false;
    case CTRL_EXTRACT_DAMAGED:
      CTRL_iDebugLog("Damaged compressed data in file %s", name);
      return false;
    case CTRL_EXTRACT_NO_MEMORY:
      CTRL_iDebugLog("Not enough memory to read file %s", name);
      return false;
    case CTRL_EXTRACT_STOPPED:
      return false;
  }
  // A text file without a final line end stops the player, yet its bytes are still handed out. The
  // result is the owned flag, which tells the caller whether to free().
  if (e.noNewline) controller->stopOnError("No newline at end of file %s", name);
  *data = e.data;
  *size = e.size;
  return e.owned;
}

}  // namespace

bool CTRL_iReadPackageFile(CTRL_Generic* controller, const char* name, uint8_t** data, uint32_t* size,
                           bool text) {
  *data = nullptr;
  *size = 0;
  if (!controller || !name) return false;
  const CTRL_Package* pkg = controller->package;
  if (!pkg || pkg->size < 1 || !pkg->data) return false;
  // Walks the records from the start of the package to find the name; the record variant below
  // skips this walk.
  return handOut(controller, name, CTRL_iExtractFile(pkg->data, pkg->size, name, strlen(name), text), data, size);
}

bool CTRL_iReadPackageRecord(CTRL_Generic* controller, const char* name, const CTRL_Record& record,
                             uint8_t** data, uint32_t* size, bool text) {
  *data = nullptr;
  *size = 0;
  if (!controller || !name || !controller->package || !controller->package->data) return false;
  // The record's offsets are used as they stand. The file layer passes a record only while the
  // package's data pointer and size match those its open walked.
  return handOut(controller, name, CTRL_iExtractRecord(controller->package->data, record, text), data, size);
}

bool CTRL_iVerifyPackage(CTRL_Generic* controller) {
  CTRL_Package* pkg = controller ? controller->package : nullptr;
  if (!pkg || !pkg->data || pkg->size < CTRL_SIGNATURE_SIZE) {
    // Still unscrambled in place, so the buffer is in one known state.
    if (pkg && pkg->data) CTRL_iScramble(pkg->data, pkg->size);
    return false;
  }
  // The signature is the last 128 bytes. For example, a 1000-byte package hashes bytes 0 to 871
  // and reads the signature at 872.
  size_t signedPart = pkg->size - CTRL_SIGNATURE_SIZE;
  uint8_t digest[16];
  // Unscrambles the whole buffer in place, including the signature block, while hashing only the
  // signed part.
  CTRL_iUnscrambleAndHash(pkg->data, pkg->size, signedPart, digest);
  return CTRL_iCheckSignature(digest, pkg->data + signedPart, CTRL_iPublicModulus());
}

CTRL_ConfigCheck CTRL_iCheckConfigText(const char* xml, int32_t version[3], int* line) {
  *line = 0;
  TiXmlDocument doc("config.xml");
  // Read as scene files are: a byte-order mark is the parser's to skip, and a
  // document nested deeper than any configuration needs is refused.
  if (!MDL_iParseXml(doc, xml)) {
    *line = doc.Error() ? doc.ErrorRow() : 0;
    return CTRL_CONFIG_UNREADABLE;
  }
  // Either root element name is accepted; the version element is looked up under whichever one is
  // found.
  TiXmlElement* root = doc.FirstChildElement("kolma");
  if (!root) root = doc.FirstChildElement("nerl");
  TiXmlElement* element = root ? root->FirstChildElement("version") : nullptr;
  if (!element) return CTRL_CONFIG_NO_VERSION;
  *line = element->Row();
  // An attribute that is absent or not an integer leaves its field alone.
  element->QueryIntAttribute("major", &version[0]);
  element->QueryIntAttribute("minor", &version[1]);
  element->QueryIntAttribute("patch", &version[2]);
  return versionSupported(version) ? CTRL_CONFIG_OK : CTRL_CONFIG_TOO_NEW;
}

bool CTRL_iReadConfig(CTRL_Generic* controller) {
  controller->stage = STAGE_CONFIG;
  uint8_t* text;
  uint32_t size;
  // The text flag gives a NUL-terminated copy for the parser. An empty config.xml yields the
  // unowned static empty string, which is parsed but not freed.
  bool owned = CTRL_iReadPackageFile(controller, "config.xml", &text, &size, true);
  // Null text means the file was missing or could not be extracted; the config check then fails.
  if (!text) return false;
  int line;
  bool ok = CTRL_iCheckConfigText(reinterpret_cast<const char*>(text), controller->version, &line) ==
            CTRL_CONFIG_OK;
  if (owned) free(text);
  return ok;
}

bool CTRL_iLoadPackage(CTRL_Generic* controller, CTRL_Package* package) {
  if (!controller) {
    CTRL_iFreePackage(package);
    return false;
  }
  // The previous package is freed unless the same buffer is being loaded again, so that buffer is
  // not freed while it is still in use.
  if (controller->package != package) CTRL_iFreePackage(controller->package);
  controller->package = package;
  if (package && package->size > 0) {
    // Trims spare capacity so the buffer holds exactly the package bytes.
    if (package->capacity != package->size) CTRL_iResizeByteBuffer(package, package->size);
    // The order matters: verification unscrambles the buffer in place, and only then can
    // config.xml be found among the records.
    if (CTRL_iVerifyPackage(controller) && CTRL_iReadConfig(controller)) return true;
  }
  controller->stopOnError("Problem reading %s.\nCheck with your content provider.",
                          controller->packageName ? controller->packageName : "the content package");
  // Nothing is loaded, so the first frame never starts scripts; the buffer
  // goes with it.
  CTRL_iFreePackage(controller->package);
  // With no package, later opens of package entries find nothing.
  controller->package = nullptr;
  return false;
}

// Reads a package appended to a larger file, locating it through a trailer at the file's end. A
// length of zero gives an empty package, which CTRL_iLoadPackage then refuses.
CTRL_Package* CTRL_iReadEmbeddedPackage(const char* path) {
  if (!path) return nullptr;
  FILE* f = fopen(path, "rb");
  if (!f) return nullptr;
  CTRL_Package* pkg = nullptr;
  uint8_t trailer[CTRL_EMBED_TRAILER];
  uint64_t offset, length;
  off_t fileSize;
  // The length must fit in 32 bits because package sizes are uint32_t.
  if (fseeko(f, 0, SEEK_END) == 0 && (fileSize = ftello(f)) >= off_t(CTRL_EMBED_TRAILER) &&
      fseeko(f, fileSize - off_t(CTRL_EMBED_TRAILER), SEEK_SET) == 0 &&
      fread(trailer, 1, sizeof trailer, f) == sizeof trailer &&
      CTRL_iParseEmbedTrailer(trailer, uint64_t(fileSize), &offset, &length) && length <= 0xFFFFFFFFull) {
    pkg = new CTRL_Package();
    bool ok = length == 0 || (CTRL_iResizeByteBuffer(pkg, uint32_t(length)) &&
                              fseeko(f, off_t(offset), SEEK_SET) == 0 &&
                              fread(pkg->data, 1, size_t(length), f) == size_t(length));
    // On any failed resize, seek or short read, the partial package is freed. The file is closed
    // on every path after a successful fopen.
    if (!ok) {
      CTRL_iFreePackage(pkg);
      pkg = nullptr;
    }
  }
  fclose(f);
  return pkg;
}

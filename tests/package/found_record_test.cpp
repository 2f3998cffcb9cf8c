// The file layer reads an entry from the record its open found: on random
// record runs (names that repeat, stored, deflated, damaged and unknown
// methods, a damaged tail) every open and read gives what finding the name
// again and reading it gives, messages included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "package/CTRL_File.h"
#include "package/CTRL_PackageLoad.h"
#include "test_controller.h"

namespace {

PackBytes bytesOf(const std::string& s) { return PackBytes(s.begin(), s.end()); }

const char* const kNames[] = {"a.lua", "b.lua", "dir/c.txt", "A.lua", "d", "e.png", "missing", ""};

// A random run of records, then a signature block or a broken tail.
PackBytes randomRecords(std::mt19937& rng) {
  PackBytes records;
  for (int i = int(rng() % 24); i > 0; --i) {
    const char* name = kNames[rng() % 7];
    std::string body(rng() % 300, '\0');
    for (char& c : body) c = char(rng() % (rng() % 2 ? 4 : 256));
    switch (rng() % 5) {
      case 0:
      case 1:
        PACK_appendRecord(&records, name, 0, bytesOf(body), uint32_t(body.size()));
        break;
      case 2:
      case 3: {
        PackBytes z;
        if (!PACK_deflate(bytesOf(body), &z)) break;
        if (rng() % 6 == 0 && !z.empty()) z[rng() % z.size()] ^= uint8_t(1 + rng() % 255);
        PACK_appendRecord(&records, name, 8, z, uint32_t(body.size() + (rng() % 8 == 0)));
        break;
      }
      case 4:
        PACK_appendRecord(&records, name, uint16_t(1 + rng() % 7), bytesOf(body), uint32_t(body.size()));
        break;
    }
  }
  if (rng() % 4 == 0) records.resize(records.size() - std::min<size_t>(records.size(), rng() % 40));
  records.insert(records.end(), rng() % 2 ? 128 : rng() % 20, uint8_t(rng() % 2 ? 0 : 0x50));
  return records;
}

std::string readAll(CTRL_File* f) {
  std::string s;
  char buf[13];
  size_t n;
  while ((n = CTRL_iFileRead(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// What a file gives, and what the controller said meanwhile.
struct Outcome {
  bool opened = false;
  std::string bytes;
  int owns = 0;
  std::vector<std::string> errors;
  std::string log;
  bool operator==(const Outcome&) const = default;
};

// The file layer as it stands: open, then read (extraction on first use).
Outcome throughFiles(const PackBytes& records, const char* name, const PackBytes* swapped) {
  TestController ctl;
  ctl.package = newPackage(records);
  CTRL_DebugCapture log;
  Outcome out;
  CTRL_File* f = CTRL_iFileOpen(&ctl, name, "rb");
  out.opened = f != nullptr;
  if (f) {
    if (swapped) {  // the controller's package is not the one the open walked
      CTRL_iFreePackage(ctl.package);
      ctl.package = newPackage(*swapped);
    }
    out.bytes = readAll(f);
    out.owns = f->ownsData;
    CTRL_iFileClose(f);
  }
  out.errors = ctl.errors;
  out.log = log.text();
  return out;
}

// The same from finding the name at the open and finding it again to read.
Outcome byName(const PackBytes& records, const char* name, const PackBytes* swapped) {
  TestController ctl;
  ctl.package = newPackage(records);
  CTRL_DebugCapture log;
  Outcome out;
  CTRL_Record r;
  out.opened = CTRL_iFindRecord(ctl.package->data, ctl.package->size, name, strlen(name), &r);
  if (out.opened) {
    if (swapped) {
      CTRL_iFreePackage(ctl.package);
      ctl.package = newPackage(*swapped);
    }
    uint8_t* data;
    uint32_t size;
    bool owned = CTRL_iReadPackageFile(&ctl, name, &data, &size, false);
    if (data) out.bytes.assign(reinterpret_cast<const char*>(data), size);
    out.owns = owned;
    if (owned) free(data);
  }
  out.errors = ctl.errors;
  out.log = log.text();
  return out;
}

TEST(FoundRecord, ReadsWhatFindingTheNameAgainReads) {
  int opened = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    PackBytes records = randomRecords(rng), other = randomRecords(rng);
    for (const char* name : kNames) {
      const PackBytes* const packages[] = {nullptr, &other};
      for (const PackBytes* swapped : packages) {
        Outcome got = throughFiles(records, name, swapped), want = byName(records, name, swapped);
        ASSERT_TRUE(got == want) << "seed " << seed << " name '" << name << "'" << (swapped ? " swapped" : "")
                                 << "\ngot " << got.opened << " " << got.bytes.size() << " " << got.log
                                 << "\nwant " << want.opened << " " << want.bytes.size() << " " << want.log;
        opened += got.opened;
      }
    }
  }
  EXPECT_GT(opened, 1000);  // the runs do hold what the names ask for
}

}  // namespace

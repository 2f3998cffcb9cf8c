// The scene-file rules docs/content.md states that the loader's own tests
// do not already pin down: which sections and names count, the material
// defaults of the guide's table, short number lists, booleans, links by name
// in any letter case, the object types a file cannot make, and collision
// volumes without a usable shape.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "media/VIEW_Texture.h"
#include "model/MDL_Mesh.h"
#include "model/MDL_ModelsSet.h"
#include "model/MDL_Objects.h"

namespace {

// Owns the set the loader builds from text and deletes it when the test scope ends. The pointer is
// null when loading fails, so callers check `set.set` before using `->`.
struct SetPtr {
  MDL_ModelsSet* set;
  explicit SetPtr(const std::string& text) : set(MDL_iLoadModelsSetFromText("guide.xml", text.c_str())) {}
  ~SetPtr() { delete set; }
  MDL_ModelsSet* operator->() const { return set; }
};

// Reads the guide in binary mode so its line ends reach `getline` unchanged. If the file cannot be
// read, no table row is found, and the final count check in the material test fails.
std::string guideText() {
  std::ifstream in(std::string(HALVORIN_SOURCE_DIR) + "/docs/content.md", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Yields the decimal numbers of a cell in order, keeping an optional leading minus. For example,
// "0.8 0.8 0.8 (grey)" gives {0.8, 0.8, 0.8}. There is no exponent form, so "1e3" would give {1,
// 3}.
std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  static const std::regex number("-?[0-9]+(\\.[0-9]+)?");
  for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it) out.push_back(std::stod(it->str()));
  return out;
}

// The guide's material table (child | value | default), against a material
// read from a file that gives none of them (one texture layer, so that the
// layer colour has its default too).
TEST(GuideSceneRules, MaterialDefaultsOfTheGuideTable) {
  // The single `texture` child gives the material exactly one layer, so that layer's colour keeps
  // its default along with everything else.
  SetPtr set("<materials><material name=\"m\"><texture>none</texture></material></materials>\n");
  ASSERT_NE(set.set, nullptr);
  ASSERT_EQ(set->materials.count, 1);
  const MDL_Material* m = set->materials[0];
  ASSERT_EQ(m->layers.count, 1);
  // Takes only the first three of each colour array; alpha is compared separately through
  // `diffuse[3]`.
  auto three = [](const double* v) { return std::vector<double>{v[0], v[1], v[2]}; };
  // Flags become one-element lists of 0 or 1, so they compare with a "0" or "1" default cell
  // through `numbers`.
  auto flag = [](uint8_t b) { return std::vector<double>{double(b)}; };
  const std::vector<std::pair<std::string, std::vector<double>>> fields = {
      {"ambient", three(m->ambient)},
      {"diffuse", three(m->diffuse)},
      {"specular", three(m->specular)},
      {"shininess", {m->shininess}},
      {"alpha", {m->diffuse[3]}},
      {"shadeless", flag(m->shadeless)},
      {"mirror", flag(m->mirror)},
      {"cast_shadows", flag(m->castShadows)},
      {"color", {m->layers[0].color[0], m->layers[0].color[1], m->layers[0].color[2], m->layers[0].color[3]}},
  };
  std::istringstream in(guideText());
  std::string line;
  size_t seen = 0;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      // Lines before the exact header are skipped; the table begins on the line after it.
      inside = line == "| child | value | default |";
      continue;
    }
    // Separator rows are skipped, and the first line not starting with "|" ends the table.
    if (line.rfind("|---", 0) == 0) continue;
    if (line.rfind("|", 0) != 0) break;
    std::smatch cell;
    // The first cell must be a backticked lower-case name and the third is captured as the
    // default; the middle value column is ignored. A row of any other shape stops the test.
    ASSERT_TRUE(std::regex_match(line, cell, std::regex("\\| `([a-z_]+)` \\|[^|]*\\| ([^|]*) \\|"))) << line;
    for (const auto& [name, value] : fields) {
      if (name != cell[1]) continue;
      seen++;
      EXPECT_EQ(numbers(cell[2]), value) << name;
    }
  }
  // Each field must be matched by exactly one row in total. A missing row or a duplicate row both
  // make `seen` differ from the field count.
  EXPECT_EQ(seen, fields.size()) << "rows of the guide's material table matched";
}

TEST(GuideSceneRules, SectionsNamesValuesAndLinks) {
  struct Case {
    const char* rule;
    std::string text;
    std::function<void(MDL_ModelsSet*)> check;
  };
  const Case cases[] = {
      {"only the first section of a name is read",
       "<materials><material name=\"a\"/></materials><materials><material name=\"b\"/></materials>\n",
       [](MDL_ModelsSet* s) {
         // The second `materials` section is ignored, so only "a" exists.
         ASSERT_EQ(s->materials.count, 1);
         EXPECT_STREQ(s->materials[0]->name, "a");
       }},
      {"element and attribute names are case-sensitive; unknown ones are skipped",
       "<Materials><material name=\"x\"/></Materials><materials><Material name=\"y\"/>"
       "<material Name=\"z\" colour=\"red\"><Diffuse>0 0 0</Diffuse><glow>1</glow><specular>0.5 0.5 0.5"
       "</specular></material></materials>\n",
       [](MDL_ModelsSet* s) {
         // `Materials` and `Material` are skipped. The lower-case material counts, but `Name` is
         // unknown, so the name stays null. `Diffuse` is skipped, leaving diffuse at 1, while
         // `specular` reads 0.5.
         ASSERT_EQ(s->materials.count, 1);
         EXPECT_EQ(s->materials[0]->name, nullptr);
         EXPECT_EQ(s->materials[0]->diffuse[0], 1.0);
         EXPECT_EQ(s->materials[0]->specular[0], 0.5);
       }},
      {"missing numbers keep the default; a token that is no number reads 0",
       "<materials><material name=\"m\"><diffuse>0.2</diffuse><ambient>x, 0.25</ambient></material>"
       "</materials>\n",
       [](MDL_ModelsSet* s) {
         const MDL_Material* m = s->materials[0];
         // "0.2" sets only the first diffuse value, leaving 1 and 1. For ambient, "x," reads 0,
         // then 0.25, and the third value keeps its default 0.5.
         EXPECT_EQ(std::vector<double>(m->diffuse, m->diffuse + 3), (std::vector<double>{0.2, 1, 1}));
         EXPECT_EQ(std::vector<double>(m->ambient, m->ambient + 3), (std::vector<double>{0, 0.25, 0.5}));
       }},
      {"booleans: 0 is false, any other integer true",
       "<materials><material name=\"m\"><mirror>7</mirror><shadeless>-1</shadeless><cast_shadows>0"
       "</cast_shadows></material></materials>\n",
       [](MDL_ModelsSet* s) {
         // Both 7 and -1 are stored as 1.
         EXPECT_EQ(s->materials[0]->mirror, 1);
         EXPECT_EQ(s->materials[0]->shadeless, 1);
         EXPECT_EQ(s->materials[0]->castShadows, 0);
       }},
      {"links by name ignore ASCII case and take the first match",
       "<textures><texture name=\"Wood\" size=\"1\">00</texture><texture name=\"WOOD\" size=\"1\">00</texture>"
       "</textures><materials><material name=\"Painted\"><texture>wOOd</texture></material></materials>"
       "<meshes><mesh name=\"Cube\"/><mesh name=\"cube\"/></meshes><objects><object type=\"mesh\" name=\"b\">"
       "<mesh>CUBE</mesh><material>painted</material></object></objects>\n",
       [](MDL_ModelsSet* s) {
         // "wOOd" links to "Wood", the first of the two texture names that differ only in case.
         // "CUBE" likewise takes the first mesh's data, and "painted" links to "Painted".
         EXPECT_EQ(s->materials[0]->layers[0].texture, s->textures[0]);
         auto* b = static_cast<MDL_Mesh*>(s->objects[0]);
         EXPECT_EQ(b->meshData, s->meshData[0]);
         EXPECT_EQ(b->material, s->materials[0]);
       }},
      {"RigidBody, Text, Image, Mike and Polyline make nothing",
       "<objects><object type=\"RigidBody\" name=\"r\"/><object type=\"text\" name=\"t\"/><object type=\"Image\" "
       "name=\"i\"/><object type=\"MIKE\" name=\"k\"/><object type=\"Polyline\" name=\"p\"/><object type=\"Locator\""
       " name=\"l\"/></objects>\n",
       [](MDL_ModelsSet* s) {
         // The five listed types are dropped, so the Locator is the only object created.
         ASSERT_EQ(s->objects.count, 1);
         EXPECT_EQ(s->objects[0]->type, OBJECT_LOCATOR);
       }},
      {"a collision volume without a usable volume_type (missing, empty, another word) makes no object",
       "<objects><object type=\"CollisionVolume\" name=\"a\"/><object type=\"CollisionVolume\" name=\"b\">"
       "<volume_type></volume_type></object><object type=\"CollisionVolume\" name=\"c\"><volume_type>cube"
       "</volume_type></object><object type=\"CollisionVolume\" name=\"d\"><volume_type>Sphere</volume_type>"
       "</object><object type=\"CollisionVolume\" name=\"e\"><volume_type>CYLINDER</volume_type></object>"
       "</objects>\n",
       [](MDL_ModelsSet* s) {
         // a, b and c (missing, empty, "cube") make nothing. d and e are kept in file order,
         // showing that "Sphere" and "CYLINDER" are accepted in either letter case.
         ASSERT_EQ(s->objects.count, 2);
         EXPECT_STREQ(s->objects[0]->name, "d");
         EXPECT_EQ(static_cast<MDL_CollisionVolume*>(s->objects[0])->shape, VOLUME_SPHERE);
         EXPECT_EQ(static_cast<MDL_CollisionVolume*>(s->objects[1])->shape, VOLUME_CYLINDER);
       }},
  };
  for (const Case& c : cases) {
    // A failed ASSERT inside a check lambda returns only from that lambda, so the loop still runs
    // the remaining cases, each labelled with its rule.
    SCOPED_TRACE(c.rule);
    SetPtr set(c.text);
    // A null set ends the whole test here, since this ASSERT is in the test body itself.
    ASSERT_NE(set.set, nullptr);
    c.check(set.set);
  }
}

}  // namespace

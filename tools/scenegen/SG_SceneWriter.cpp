/*
 * Turns an in-memory SG_Scene into XML text, and builds simple test meshes to fill it.
 * SG_iWriteScene writes each non-empty scene list as its own section in a fixed order: textures,
 * materials, meshes, animated meshes, animations, then objects. It escapes names and other strings
 * through SG_iEscape and encodes binary arrays as lowercase hex through SG_iHex, SG_iHexReals and
 * SG_iHexIndices. Each mesh builder fills positions, normals, uvs and triangle indices, then calls
 * SG_iFitBox last so min and max match the final positions. SG_iOneMeshScene wraps one such mesh
 * in a scene with one object and one material.
 */
#include "SG_SceneWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Writes two lowercase hex digits per byte, high nibble first, and adds a newline after every 32nd
// byte. Each full line therefore holds 64 digits, and a final partial line has no newline. For n =
// 0 the result is empty; the reserve counts one extra character per 32 bytes for the newlines.
std::string SG_iHex(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2 + n / 32);
    for (size_t i = 0; i < n; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
        if (i % 32 == 31) out += '\n';
    }
    return out;
}

// Packs each value as a 4-byte float when size is 4, or as the full 8-byte double when size is 8,
// then hex-encodes the whole run. The bytes are copied from memory, so their order is the host's.
// Narrowing to float rounds each value to the nearest float.
std::string SG_iHexReals(const std::vector<double>& values, int size)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(values.size() * size);
    for (double v : values) {
        uint8_t b[8];
        if (size == 4) {
            float f = float(v);
            std::memcpy(b, &f, 4);
        } else {
            std::memcpy(b, &v, 8);
        }
        bytes.insert(bytes.end(), b, b + size);
    }
    return SG_iHex(bytes.data(), bytes.size());
}

// Writes the low `size` bytes of each index, least significant first, whatever the host's byte
// order. With size 2, the value 0x00010203 gives bytes 03 02, which is hex "0302".
std::string SG_iHexIndices(const std::vector<uint32_t>& values, int size)
{
    std::vector<uint8_t> bytes;
    for (uint32_t v : values) {
        for (int i = 0; i < size; i++) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    return SG_iHex(bytes.data(), bytes.size());
}

// Joins the values with single spaces, printing each with 17 significant digits, which is enough
// for a double to read back as the same value. An empty vector yields an empty string. The 32-byte
// buffer fits the longest such number plus its leading space.
static std::string SG_iNumbers(const std::vector<double>& v)
{
    std::string out;
    char buf[32];
    for (size_t i = 0; i < v.size(); i++) {
        std::snprintf(buf, sizeof buf, "%s%.17g", i ? " " : "", v[i]);
        out += buf;
    }
    return out;
}

// Replaces the four characters that are special in XML text and in double-quoted attributes.
// Apostrophes are left as they are, since every attribute written in this file is double-quoted.
static std::string SG_iEscape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Appends one element on its own line, indented three spaces. The text is inserted as given, so
// callers must escape strings themselves.
static void SG_iChild(std::string& out, const char* name, const std::string& text)
{
    out += "   <";
    out += name;
    out += ">";
    out += text;
    out += "</";
    out += name;
    out += ">\n";
}

std::string SG_iWriteScene(const SG_Scene& s)
{
    // A section is skipped entirely when its list is empty; the order of the blocks below is the
    // order in the file.
    std::string out = "<?xml version=\"1.0\"?>\n";
    char buf[128];
    if (!s.textures.empty()) {
        out += "<textures>\n";
        for (const SG_Texture& t : s.textures) {
            // The size attribute is the raw byte count, not the hex length, which is twice that.
            std::snprintf(buf, sizeof buf, "%zu", t.bytes.size());
            out += " <texture name=\"" + SG_iEscape(t.name) + "\" size=\"" + buf + "\"";
            if (!t.filter.empty()) out += " filter=\"" + SG_iEscape(t.filter) + "\"";
            out += ">\n" + SG_iHex(t.bytes.data(), t.bytes.size()) + "</texture>\n";
        }
        out += "</textures>\n";
    }
    if (!s.materials.empty()) {
        out += "<materials>\n";
        for (const SG_Material& m : s.materials) {
            out += " <material name=\"" + SG_iEscape(m.name) + "\">\n";
            if (!m.ambient.empty()) SG_iChild(out, "ambient", SG_iNumbers(m.ambient));
            if (!m.diffuse.empty()) SG_iChild(out, "diffuse", SG_iNumbers(m.diffuse));
            if (!m.specular.empty()) SG_iChild(out, "specular", SG_iNumbers(m.specular));
            if (!m.shininess.empty()) SG_iChild(out, "shininess", SG_iNumbers(m.shininess));
            if (!m.alpha.empty()) SG_iChild(out, "alpha", SG_iNumbers(m.alpha));
            // Each flag is written as an integer only when it is 0 or above, so the default -1
            // leaves the element out.
            if (m.shadeless >= 0) SG_iChild(out, "shadeless", std::to_string(m.shadeless));
            if (m.mirror >= 0) SG_iChild(out, "mirror", std::to_string(m.mirror));
            if (m.castShadows >= 0) SG_iChild(out, "cast_shadows", std::to_string(m.castShadows));
            for (const std::string& t : m.textures) SG_iChild(out, "texture", SG_iEscape(t));
            for (const auto& c : m.colors) SG_iChild(out, "color", SG_iNumbers(c));
            out += " </material>\n";
        }
        out += "</materials>\n";
    }
    if (!s.meshes.empty()) {
        out += "<meshes>\n";
        for (const SG_Mesh& m : s.meshes) {
            out += " <mesh name=\"" + SG_iEscape(m.name) + "\">\n";
            // The stored box is written unconditionally, which is why the builders in this file
            // call SG_iFitBox before returning a mesh.
            SG_iChild(out, "min", SG_iNumbers({m.min[0], m.min[1], m.min[2]}));
            SG_iChild(out, "max", SG_iNumbers({m.max[0], m.max[1], m.max[2]}));
            if (m.doubleSided) SG_iChild(out, "double_sided", "1");
            // Emits an element with count and size attributes, with the hex starting on the next
            // line. Names passed here are short literals, so the shared 128-byte buffer is enough.
            // Captures out and buf by reference.
            auto array = [&](const char* name, size_t count, int size, const std::string& hex) {
                std::snprintf(buf, sizeof buf, "   <%s count=\"%zu\" size=\"%d\">\n", name, count, size);
                out += buf;
                out += hex;
                out += "</";
                out += name;
                out += ">\n";
            };
            // Vertices are written even when the mesh is empty. count is in vertices, not numbers:
            // 12 position values give count 4.
            array("vertices", m.positions.size() / 3, m.realSize, SG_iHexReals(m.positions, m.realSize));
            if (!m.normals.empty())
                array("normals", m.normals.size() / 3, m.realSize, SG_iHexReals(m.normals, m.realSize));
            if (!m.uvs.empty()) array("uvs", m.uvs.size() / 2, m.realSize, SG_iHexReals(m.uvs, m.realSize));
            if (!m.colors.empty()) {
                // Colours are raw bytes, four per vertex, so count is bytes / 4 and there is no
                // size attribute. The hex starts on the same line as the opening tag.
                std::snprintf(buf, sizeof buf, "   <colors count=\"%zu\">", m.colors.size() / 4);
                out += buf;
                out += SG_iHex(m.colors.data(), m.colors.size()) + "</colors>\n";
            }
            // Triangles are always written, and count is in triangles: 18 indices give count 6.
            array("triangles", m.triangles.size() / 3, m.indexSize, SG_iHexIndices(m.triangles, m.indexSize));
            if (!m.neighbours.empty())
                array("neighbours", m.neighbours.size() / 3, m.indexSize, SG_iHexIndices(m.neighbours, m.indexSize));
            out += " </mesh>\n";
        }
        out += "</meshes>\n";
    }
    if (!s.groups.empty()) {
        out += "<animated_meshes>\n";
        for (const SG_VertexGroup& g : s.groups) {
            out += " <animated_mesh name=\"" + SG_iEscape(g.name) + "\">\n";
            // Copies the signed vertex indices into a uint32_t vector so they can go through
            // SG_iHexIndices.
            std::vector<uint32_t> v(g.vertices.begin(), g.vertices.end());
            std::snprintf(buf, sizeof buf, "   <vertices count=\"%zu\" size=\"%d\">", v.size(), g.indexSize);
            out += buf + SG_iHexIndices(v, g.indexSize) + "</vertices>\n";
            // Weights are always written as 8-byte doubles, whatever the group's indexSize.
            std::snprintf(buf, sizeof buf, "   <weights count=\"%zu\" size=\"8\">", g.weights.size());
            out += buf + SG_iHexReals(g.weights, 8) + "</weights>\n";
            out += " </animated_mesh>\n";
        }
        out += "</animated_meshes>\n";
    }
    if (!s.animations.empty()) {
        out += "<animations>\n";
        for (const SG_Animation& a : s.animations) {
            out += " <animation name=\"" + SG_iEscape(a.name) + "\">\n";
            std::snprintf(buf, sizeof buf, "  <keys count=\"%zu\">\n", a.keys.size());
            out += buf;
            for (const SG_Key& k : a.keys) {
                // Each key carries its time as an attribute and has three children of three
                // numbers each.
                std::snprintf(buf, sizeof buf, "   <key time=\"%.17g\">\n", k.time);
                out += buf;
                SG_iChild(out, "location", SG_iNumbers({k.location[0], k.location[1], k.location[2]}));
                SG_iChild(out, "rotation", SG_iNumbers({k.rotation[0], k.rotation[1], k.rotation[2]}));
                SG_iChild(out, "scale", SG_iNumbers({k.scale[0], k.scale[1], k.scale[2]}));
                out += "   </key>\n";
            }
            out += "  </keys>\n </animation>\n";
        }
        out += "</animations>\n";
    }
    if (!s.objects.empty()) {
        out += "<objects>\n";
        for (const SG_Object& o : s.objects) {
            out += " <object type=\"" + SG_iEscape(o.type) + "\"";
            if (!o.name.empty()) out += " name=\"" + SG_iEscape(o.name) + "\"";
            out += ">\n";
            if (!o.volumeType.empty()) SG_iChild(out, "volume_type", SG_iEscape(o.volumeType));
            // A matrix of any length other than 16 is left out without notice.
            if (o.matrix.size() == 16) SG_iChild(out, "matrix", SG_iNumbers(o.matrix));
            if (!o.parent.empty()) SG_iChild(out, "parent", SG_iEscape(o.parent));
            if (!o.mesh.empty()) SG_iChild(out, "mesh", SG_iEscape(o.mesh));
            if (!o.material.empty()) SG_iChild(out, "material", SG_iEscape(o.material));
            // extra is appended unescaped, so it must already be well-formed XML that carries its
            // own indentation.
            out += o.extra;
            if (!o.bindings.empty()) {
                out += "   <animated_meshes>\n";
                for (const auto& b : o.bindings)
                    out += "    <animated_mesh>" + SG_iEscape(b.first) + "<bone>" + SG_iEscape(b.second) +
                           "</bone></animated_mesh>\n";
                out += "   </animated_meshes>\n";
            }
            out += " </object>\n";
        }
        out += "</objects>\n";
    }
    return out;
}

// Seeds min and max from the first vertex, or sets them to zeros when there are no positions, then
// widens them per axis. A trailing group of fewer than three numbers is not scanned.
void SG_iFitBox(SG_Mesh& m)
{
    for (int k = 0; k < 3; k++) {
        m.min[k] = m.positions.empty() ? 0 : m.positions[k];
        m.max[k] = m.min[k];
    }
    for (size_t i = 0; i + 2 < m.positions.size(); i += 3)
        for (int k = 0; k < 3; k++) {
            if (m.positions[i + k] < m.min[k]) m.min[k] = m.positions[i + k];
            if (m.positions[i + k] > m.max[k]) m.max[k] = m.positions[i + k];
        }
}

// Lays out (nx + 1) x (ny + 1) vertices row by row, x fastest, with uvs running from 0 to 1 and
// every normal +z. nx and ny divide, so each must be at least 1.
SG_Mesh SG_iMakeGrid(const std::string& name, int nx, int ny, double size)
{
    SG_Mesh m;
    m.name = name;
    for (int y = 0; y <= ny; y++)
        for (int x = 0; x <= nx; x++) {
            m.positions.insert(m.positions.end(), {size * (double(x) / nx - 0.5), size * (double(y) / ny - 0.5), 0.0});
            m.normals.insert(m.normals.end(), {0.0, 0.0, 1.0});
            m.uvs.insert(m.uvs.end(), {double(x) / nx, double(y) / ny});
        }
    for (int y = 0; y < ny; y++)
        for (int x = 0; x < nx; x++) {
            // In the cell whose lower-left vertex is a, b lies to its right, c above it and d on
            // the diagonal. The split a-b-d, a-d-c keeps both triangles counter-clockwise seen
            // from +z. With nx = 2, the cell at x = 0, y = 0 gives a 0, b 1, c 3, d 4.
            uint32_t a = uint32_t(y * (nx + 1) + x), b = a + 1, c = a + uint32_t(nx + 1), d = c + 1;
            m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
        }
    SG_iFitBox(m);
    return m;
}

// The first family holds quads in planes x = c with normal +x, the second quads in planes y = c
// with normal +y. Together they make 2n quads, 8n vertices and 4n triangles.
SG_Mesh SG_iMakeSlabs(const std::string& name, int n, double size)
{
    SG_Mesh m;
    m.name = name;
    const double h = size / 2;
    for (int axis = 0; axis < 2; axis++)
        for (int i = 0; i < n; i++) {
            // Places the n planes at the centres of n equal strips across size: n = 2 with size 2
            // gives c = -0.5 and 0.5.
            const double c = size * ((i + 0.5) / n - 0.5);
            const uint32_t first = uint32_t(m.positions.size() / 3);
            for (int k = 0; k < 4; k++) {
                // Corners k = 0..3 go (-h,-h), (h,-h), (h,h), (-h,h) in the two free coordinates,
                // the second of which is always z. Each quad therefore spans the full size.
                const double u = k == 1 || k == 2 ? h : -h, w = k >= 2 ? h : -h;
                if (axis == 0) m.positions.insert(m.positions.end(), {c, u, w});
                else m.positions.insert(m.positions.end(), {u, c, w});
                m.normals.insert(m.normals.end(), {axis == 0 ? 1.0 : 0.0, axis == 0 ? 0.0 : 1.0, 0.0});
            }
            m.triangles.insert(m.triangles.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
        }
    m.doubleSided = true;
    SG_iFitBox(m);
    return m;
}

// Vertices 0 and 1 form the shared edge from z = -1 to z = 1. Page i adds vertex i + 2 on the unit
// circle at angle 2*pi*i/pages, so pages = 4 puts the corners at (1,0), (0,1), (-1,0) and (0,-1).
// No normals or uvs are set. With pages = 0 the mesh holds only the edge and has no triangles.
SG_Mesh SG_iMakeFan(const std::string& name, uint32_t pages)
{
    SG_Mesh m;
    m.name = name;
    m.positions = {0, 0, -1, 0, 0, 1};
    for (uint32_t i = 0; i < pages; i++) {
        const double a = 6.283185307179586 * i / pages;
        m.positions.insert(m.positions.end(), {std::cos(a), std::sin(a), 0.0});
        m.triangles.insert(m.triangles.end(), {0, 1, i + 2});
    }
    m.realSize = 4;  // as exporters write big meshes
    SG_iFitBox(m);
    return m;
}

SG_Scene SG_iOneMeshScene(SG_Mesh mesh)
{
    SG_Scene s;
    SG_Material glass;
    glass.name = "Glass";
    glass.diffuse = {0.4, 0.6, 1.0};
    glass.alpha = {0.5};
    s.materials = {glass};
    // The name is copied before the mesh is moved, because the object refers to the mesh by name.
    const std::string name = mesh.name;
    s.meshes.push_back(std::move(mesh));
    // The fields run type, name, matrix, parent, mesh, material, volume type, extra and bindings.
    // The result is a mesh object at the identity transform, using Glass, with no parent.
    s.objects.push_back({"mesh", "M", SG_iTranslation(0, 0, 0), "", name, "Glass", "", "", {}});
    return s;
}

SG_Mesh SG_iMakeBox(const std::string& name, double hx, double hy, double hz)
{
    SG_Mesh m;
    m.name = name;
    // Each face: outward normal n and two in-plane axes u, v with u x v = n.
    const double faces[6][9] = {
        {1, 0, 0, 0, 1, 0, 0, 0, 1},  {-1, 0, 0, 0, 0, 1, 0, 1, 0}, {0, 1, 0, 0, 0, 1, 1, 0, 0},
        {0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 1, 1, 0, 0, 0, 1, 0},  {0, 0, -1, 0, 1, 0, 1, 0, 0},
    };
    const double h[3] = {hx, hy, hz};
    // Each face adds four vertices and two triangles with its own flat normal, giving 24 vertices
    // and 12 triangles in all.
    for (int f = 0; f < 6; f++) {
        const double* n = faces[f];
        const double* u = faces[f] + 3;
        const double* v = faces[f] + 6;
        uint32_t base = uint32_t(m.positions.size() / 3);
        const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            // A corner is (n + c0*u + c1*v), scaled per axis by the half extents. On the +x face,
            // corner (-1, -1) lands at (hx, -hy, -hz). The corners run counter-clockwise in the
            // u-v plane, so with u x v = n both triangles face outward.
            for (int k = 0; k < 3; k++) m.positions.push_back((n[k] + c[0] * u[k] + c[1] * v[k]) * h[k]);
            m.normals.insert(m.normals.end(), {n[0], n[1], n[2]});
            // The uvs map each corner coordinate from -1..1 to 0..1.
            m.uvs.insert(m.uvs.end(), {(c[0] + 1) / 2, (c[1] + 1) / 2});
        }
        m.triangles.insert(m.triangles.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    SG_iFitBox(m);
    return m;
}

SG_Mesh SG_iMakeSphere(const std::string& name, double radius, int rings, int segments)
{
    SG_Mesh m;
    m.name = name;
    const double pi = 3.14159265358979323846;
    // Builds (rings + 1) x (segments + 1) vertices, with the polar angle running from 0 at +z to
    // pi at -z. The column s = segments repeats s = 0 with u = 1, so the uvs do not wrap, and each
    // pole vertex is repeated once per column.
    for (int r = 0; r <= rings; r++) {
        double polar = pi * r / rings;
        for (int s = 0; s <= segments; s++) {
            double around = 2 * pi * s / segments;
            double n[3] = {std::sin(polar) * std::cos(around), std::sin(polar) * std::sin(around), std::cos(polar)};
            for (double c : n) m.positions.push_back(c * radius);
            m.normals.insert(m.normals.end(), {n[0], n[1], n[2]});
            m.uvs.insert(m.uvs.end(), {double(s) / segments, 1.0 - double(r) / rings});
        }
    }
    for (int r = 0; r < rings; r++)
        for (int s = 0; s < segments; s++) {
            // In the first row a and b both sit on the +z pole, and in the last row c and d both
            // sit on the -z pole. Each skipped triangle would therefore have two coincident
            // corners. rings = 2 thus yields 2 * segments triangles.
            uint32_t a = uint32_t(r * (segments + 1) + s), b = a + 1, c = a + uint32_t(segments + 1), d = c + 1;
            // Counter-clockwise seen from outside; the pole rows lose one of the two.
            if (r != 0) m.triangles.insert(m.triangles.end(), {a, c, b});
            if (r != rings - 1) m.triangles.insert(m.triangles.end(), {b, c, d});
        }
    SG_iFitBox(m);
    return m;
}

// The matrix is column-major: s sits on the diagonal at elements 0, 5 and 10, and the position
// fills elements 12 to 14, the last column.
std::vector<double> SG_iTranslation(double x, double y, double z, double s)
{
    return {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, x, y, z, 1};
}

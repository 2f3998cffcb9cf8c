// Parsing a long XML text so that a request to quit is seen meanwhile.
//
// The parser gives no chance to look up while it works, and a scene file of
// a hundred megabytes takes it about a second. A text longer than
// MDL_XML_ASIDE_BYTES is therefore copied and parsed on a thread of its own
// while the caller, on the window's thread, asks every few milliseconds
// whether the user wants to quit. Shorter texts, and every text when
// nothing can ask to quit (no CTRL_gQuitCheck), are parsed in place. The
// thread touches nothing but its copy and its document.
#pragma once

#include <cstddef>
#include <memory>

class TiXmlDocument;

constexpr size_t MDL_XML_ASIDE_BYTES = size_t(1) << 20;

// Parses `text` with `parse` (which parses it into the document as the
// caller wants it, false when it refuses the text) and returns the document;
// null when `parse` failed, or when the user asked to quit before it was
// done (a thread still parsing then drops its document when it ends).
std::shared_ptr<const TiXmlDocument> MDL_iParseXmlAside(const char* text,
                                                        bool (*parse)(TiXmlDocument& doc, const char* text));

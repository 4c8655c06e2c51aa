#pragma once

#include <nlohmann/json_fwd.hpp>

// Deepest nesting of objects and arrays accepted in an answer. Nothing the service sends
// legitimately comes near it; a deeper document is an attack on whatever walks it.
inline constexpr int kJsonDepthLimit = 64;

// Parses a document only when its nesting stays within `maxDepth`; a discarded value
// otherwise, as for text that is not JSON at all. `tooDeep`, when given, tells the two apart.
// The depth is checked before the parse builds anything, so a deep answer costs no memory.
nlohmann::json parseJsonBounded(const char* begin, const char* end, bool* tooDeep = nullptr,
                                int maxDepth = kJsonDepthLimit);
// True when the nesting of the text (as JSON, strings skipped) goes past `maxDepth`.
bool jsonNestsDeeperThan(const char* begin, const char* end, int maxDepth);

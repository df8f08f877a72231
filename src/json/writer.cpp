#include "json/writer.hpp"

namespace qv::json {

// Invalid UTF-8 cannot come from the strict reader; text from elsewhere is
// written with U+FFFD in its place rather than failing the whole write.
std::string to_pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string to_compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace qv::json

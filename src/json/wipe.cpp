/*
 * Recurses through arrays and objects, zeroing each string's whole capacity, not just its length,
 * then clearing it; keys stay.
 */
#include "json/wipe.hpp"

#include <sodium.h>

namespace qv::json {

void wipe_strings(Json& value) {
  if (value.is_string()) {
    auto& s = value.get_ref<std::string&>();
    sodium_memzero(s.data(), s.capacity());
    s.clear();
  } else if (value.is_structured()) {
    for (auto& item : value) wipe_strings(item);
  }
}

}  // namespace qv::json

/*
 * is_optional_v is true only for std::optional specializations, e.g. std::optional<int> but not
 * int.
 */
#pragma once
#include <optional>
#include <type_traits>

namespace qv {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

}  // namespace qv

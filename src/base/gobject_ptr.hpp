#pragma once
#include <glib-object.h>

#include "base/handle.hpp"

namespace qv {

// Holds one reference of a GObject of type T.
template <class T>
using GObjectPtr = CHandle<T, g_object_unref>;

}  // namespace qv

/*
 * A unique_ptr deleter that drops one GObject reference and ignores null.
 */
#pragma once
#include <glib-object.h>

#include <memory>

namespace qv::shell {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace qv::shell

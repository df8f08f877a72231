#pragma once
#include <glib.h>

#include "base/handle.hpp"

namespace qv {

using GErrorPtr = CHandle<GError, g_error_free>;
using GCharPtr = CHandle<char, g_free>;
using GUriPtr = CHandle<GUri, g_uri_unref>;
using GBytesPtr = CHandle<GBytes, g_bytes_unref>;
using GVariantPtr = CHandle<GVariant, g_variant_unref>;
using GHashTablePtr = CHandle<GHashTable, g_hash_table_unref>;

}  // namespace qv

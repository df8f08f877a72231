#pragma once
#include <curl/curl.h>

#include "base/handle.hpp"

namespace qv {

using CurlEasy = CHandle<CURL, curl_easy_cleanup>;
using CurlMulti = CHandle<CURLM, curl_multi_cleanup>;
using CurlHeaders = CHandle<curl_slist, curl_slist_free_all>;
using CurlUrl = CHandle<CURLU, curl_url_cleanup>;
using CurlText = CHandle<char, curl_free>;

}  // namespace qv

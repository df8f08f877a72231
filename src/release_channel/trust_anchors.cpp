// The shipped trust anchors of the release channel.
#include "release_channel/trust_anchors.hpp"

namespace qv::trust {

namespace {

// Debian's Mozilla root set, embedded when the program is built.
constexpr char kRoots[] =
#include "mozilla_roots.inc"
    ;

}  // namespace

std::string update_site() { return "https://updates.tolvanu.com"; }

// The public half of the maker's release key; whoever runs the update site
// replaces it with the key that signs their manifests.
std::string release_public_key() { return "V5ow+FSim5hbQbqQZZQ70HMvHi/wOBaqKGrPHOw6F0g="; }

std::string root_certificates() { return std::string(kRoots, sizeof kRoots - 1); }

}  // namespace qv::trust

#pragma once
// What the release channel trusts: defined in exactly one translation unit that
// the program links (the shipped one, trust_anchors.cpp); test programs link
// their own in its place. Nothing at run time can replace them.
#include <string>

namespace qv::trust {

// "https://host[:port]" of the update site, no trailing slash.
std::string update_site();

// The Ed25519 release public key, 32 bytes as 44 Base64 characters.
std::string release_public_key();

// PEM certificates of the roots the site's certificate must chain to.
std::string root_certificates();

}  // namespace qv::trust

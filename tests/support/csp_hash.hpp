#pragma once
// The source of an inline script as a content security policy names it, worked out here apart
// from the build's embedding tool so that the tests check what the tool wrote.
#include <glib.h>

#include <string>

namespace testkit {

// "'sha256-" + base64(SHA-256(bytes)) + "'"
inline std::string csp_hash(const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string hash = std::string("'sha256-") + encoded + "'";
  g_free(encoded);
  return hash;
}

}  // namespace testkit

/*
 * Turns two file-permission bypass capabilities off and on in the calling thread's effective set,
 * reading all its capability sets with capget and writing them back with capset. PermissionsBind
 * turns them off in its constructor and on again in its destructor, only when running as root.
 * permissions_bind_wrapper gives the matching setpriv prefix for child programs.
 */
#include "permissions.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace testkit {
namespace {

constexpr unsigned kBypass[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};

struct Caps {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

Caps current() {
  Caps caps;
  if (::syscall(SYS_capget, &caps.header, caps.data) != 0) throw std::runtime_error("capget failed");
  return caps;
}

void set_effective(bool on) {
  Caps caps = current();
  for (unsigned cap : kBypass) {
    // cap / 32 picks the data word and cap % 32 the bit: CAP_DAC_READ_SEARCH (2) is bit 1 << 2 of
    // word 0.
    auto& word = caps.data[cap / 32].effective;
    const unsigned bit = 1u << (cap % 32);
    word = on ? word | bit : word & ~bit;
  }
  if (::syscall(SYS_capset, &caps.header, caps.data) != 0) throw std::runtime_error("capset failed");
}

}  // namespace

PermissionsBind::PermissionsBind() {
  if (::geteuid() != 0) return;
  set_effective(false);
  // Recorded so the destructor restores the capabilities only when this constructor removed them.
  dropped_ = true;
}

PermissionsBind::~PermissionsBind() {
  if (dropped_) set_effective(true);
}

std::vector<std::string> permissions_bind_wrapper() {
  if (::geteuid() != 0) return {};
  return {"/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search",
          "--bounding-set=-dac_override,-dac_read_search", "--"};
}

}  // namespace testkit

#pragma once
// A seam for tests of permission errors: root (as in CI) passes every permission check, so such
// tests make the checks bind root too, by dropping the two capabilities that bypass them.
#include <string>
#include <vector>

namespace testkit {

// Until the end of the scope, file permission bits bind the calling thread (and the threads it
// starts) as they bind a normal user: as root, CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH leave
// the thread's effective capabilities and come back at the end. Nothing to do for a normal user.
class PermissionsBind {
 public:
  PermissionsBind();
  ~PermissionsBind();
  PermissionsBind(const PermissionsBind&) = delete;
  PermissionsBind& operator=(const PermissionsBind&) = delete;

 private:
  bool dropped_ = false;
};

// A command prefix that runs a program with file permission bits binding it: as root, setpriv
// without the two capabilities (nor can the program or its children take them back); empty
// for a normal user.
std::vector<std::string> permissions_bind_wrapper();

}  // namespace testkit

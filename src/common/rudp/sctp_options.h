/*
 * Passes an option to usrsctp with the size of T, which must match the option.
 */
#pragma once

#include <usrsctp.h>

namespace kelvo::core::rudp {

template <typename T>
bool SetSctpOption(struct socket* socket, int option, const T& value, int level = IPPROTO_SCTP) {
  return usrsctp_setsockopt(socket, level, option, &value, sizeof(value)) == 0;
}

}  // namespace kelvo::core::rudp

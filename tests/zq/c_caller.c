/* Compiled as C99, as a host would include the headers. */
#include <stdlib.h>

#include "kelvo/zq_file_transfer.h"
#include "kelvo/zq_kvlist.h"
#include "kelvo/zq_nat.h"
#include "kelvo/zq_net.h"
#include "kelvo/zq_stun.h"

/* The port that a NAT object binds with these options, or -1 when it cannot be made. */
int BoundPortSeenFromC(const char* options) {
  zq_nat* nat = zqnat_create_ex(options, NULL, NULL);
  const int port = atoi(zqft_kvlist_get(zqnat_get_kvcfg(nat), "nat_out_bind_port", "-1"));
  zqnat_destroy(nat);
  return port;
}

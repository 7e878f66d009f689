#pragma once

namespace kelvo::test {

// The first call of every program that starts library code. The library broadcasts and sweeps whole
// subnets, so this runs the program again as the root of new user, network and process namespaces,
// and returns `argv` only there. Its network has nothing but loopback, and whatever the program
// starts ends with it. Exits with a message where namespaces cannot be made.
char** Sandboxed(char** argv);

}  // namespace kelvo::test

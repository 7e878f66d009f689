#include <gmock/gmock.h>

#include "support/sandbox.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, kelvo::test::Sandboxed(argv));
  return RUN_ALL_TESTS();
}

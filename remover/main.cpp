#include "platform/runtime.h"
#include "remover/remover.h"

int main(int argc, char** argv) {
  rt::InitRuntime(argc, argv);
  remover::RemoveTree("\\VELTA");
  rt::Halt(0);
}

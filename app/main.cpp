#include <cstdio>

int main(int argc, char** argv) {
  std::fputs("apnora: not built yet\n", stderr);
  return 0;
}

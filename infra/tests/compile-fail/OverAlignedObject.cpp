// Must not compile: Object blocks are only 8-byte aligned.
#include <quorvel/Object>

struct OverAligned : Quorvel::Object {
  long double m_value;   // 16-byte alignment
};

int main() { delete new OverAligned; }

namespace common {
int answer() { return 42; }
}  // namespace common

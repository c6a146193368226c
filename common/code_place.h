// A place in the program's source, taken where a stop may be raised, so that the runtime error
// message can name it.
#ifndef COMMON_CODE_PLACE_H_
#define COMMON_CODE_PLACE_H_

struct CodePlace {
  const char* file;
  unsigned line;
};

// The place of the call; as a default argument, the place of the caller's call. Places on one
// line are one place: a line holds at most one stop.
inline CodePlace Here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
  return CodePlace{file, line};
}

#endif  // COMMON_CODE_PLACE_H_

// INT 21h function 29h: the one parser of the file control block name format.
#include <cstring>

#include "platform/dos_exec.h"

namespace dos {
namespace {

// Turns the next word of a text into a drive number and a blank-padded, upper-case name and
// extension. The scan moves the caller's *position along and leaves it on the character that
// stopped it, so a further call with the same position takes the word after. ParseField fills the
// name and the extension alike, and EndsWord stops both.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsSkippableSeparator(char c) { return std::strchr(":.;,=+", c) != nullptr; }

bool EndsWord(char c) {
  // The cast keeps characters from 80h up, negative where char is signed, from passing as control
  // characters.
  return static_cast<uint8_t>(c) <= 0x20 || std::strchr(".\"/\\[]:|<>+=;,", c) != nullptr;
}

char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void SkipBlanks(std::string_view text, size_t* position) {
  while (*position < text.size() && IsBlank(text[*position])) ++*position;
}

// Fills `field` from the word at *position, blank-padded; true when it holds a wildcard.
bool ParseField(std::string_view text, size_t* position, char* field, size_t width) {
  std::memset(field, ' ', width);
  bool wildcards = false;
  size_t filled = 0;
  for (; *position < text.size() && !EndsWord(text[*position]); ++*position) {
    char c = text[*position];
    if (c == '*') {
      for (; filled < width; ++filled) field[filled] = '?';
      wildcards = true;
    } else if (filled < width) {
      field[filled++] = UpperCase(c);
      wildcards |= c == '?';
    }
  }
  return wildcards;
}

}  // namespace

uint8_t DosParseFileName(std::string_view text, size_t* position, uint8_t options,
                         FileControlBlock* fcb) {
  *fcb = FileControlBlock{};
  SkipBlanks(text, position);
  if ((options & kParseSkipSeparators) && *position < text.size() &&
      IsSkippableSeparator(text[*position])) {
    ++*position;
    SkipBlanks(text, position);
  }
  uint8_t result = kParsedPlain;
  if (*position + 1 < text.size() && text[*position + 1] == ':') {
    char letter = UpperCase(text[*position]);
    if (letter >= 'A' && letter <= 'Z') {
      fcb->drive = static_cast<uint8_t>(letter - 'A' + 1);
    } else {
      // The scan goes on, so the name is still filled and *position passes the word: "1:name"
      // leaves drive 0 and stops at 6.
      result = kParsedBadDrive;
    }
    *position += 2;
  }
  bool wildcards = ParseField(text, position, fcb->name, sizeof fcb->name);
  std::memset(fcb->extension, ' ', sizeof fcb->extension);
  if (*position < text.size() && text[*position] == '.') {
    ++*position;
    wildcards |= ParseField(text, position, fcb->extension, sizeof fcb->extension);
  }
  // A bad drive outranks wildcards.
  if (result == kParsedBadDrive) return result;
  return wildcards ? kParsedWildcards : kParsedPlain;
}

}  // namespace dos

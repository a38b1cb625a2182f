// The token half of TExpressionParser.

#include <cstring>

#include "db/expressions/expression_parser.h"

namespace cairn {

namespace {

// Reading past the end gives 0, which lets the scanner look ahead without bounds checks. Load cuts
// the text at the first zero, so 0 cannot be a real character.
unsigned char At(const std::string& s, std::size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

bool IsLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
// Bytes 128 to 254 count as letters, so names may hold accented characters; 255 does not. The test
// needs unsigned values, which At supplies.
bool IsNameStart(unsigned char c) {
  return IsLetter(c) || c == '_' || (c >= 128 && c <= 254);
}
bool IsNamePart(unsigned char c) {
  return IsNameStart(c) || IsDigit(c) || c == '!' || c == '$' || c == '@';
}

// How many characters of an unterminated constant a message shows.
constexpr std::size_t kUnterminatedShown = 30;

}  // namespace

// Folds only a to z and leaves bytes from 128 up unchanged, independent of any locale. SqlSameText
// folds the same way, and the two must stay in step.
std::string SqlUpper(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool SqlSameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

TExpressionParser::TExpressionParser() {
  Load(std::string());
}

// Resets the scanner but reads no token, so NextToken must be called before the current token
// means anything.
void TExpressionParser::Load(const std::string& text) {
  // The copy ends at the first zero character, as the engine's texts do.
  text_.assign(text.c_str(), std::strlen(text.c_str()));
  pos_ = 0;
  kind_ = tkSymbol;
  tokenStart_ = tokenEnd_ = prevEnd_ = markStart_ = 0;
  nesting_ = 0;
}

// Table and database names are added only when the error code is not CAIRN_SQLPARSE.
void TExpressionParser::Fail(const std::string& message) const {
  TErrorContext context;
  context.Detail = message;
  if (ErrorCode != CAIRN_SQLPARSE) {
    context.Table = FilterTable;
    context.Database = FilterDatabase;
  }
  RaiseEngineError(ErrorCode, context);
}

void TExpressionParser::FailAtToken(const std::string& prefix) const {
  Fail(prefix + TokenText() + "' in " + Context);
}

// The test comes before the increment, so exactly kMaxNesting levels are allowed. Load sets the
// count back to 0.
void TExpressionParser::EnterNesting() {
  if (nesting_ >= kMaxNesting)
    Fail("Expression or sub-select nesting exceeds " + std::to_string(kMaxNesting) + " levels in " +
         Context);
  ++nesting_;
}

std::string TExpressionParser::QuotedStart(std::size_t from) const {
  std::string shown;
  // Line breaks are left out and do not count towards the limit.
  for (std::size_t i = from; i < text_.size() && shown.size() < kUnterminatedShown; ++i)
    if (text_[i] != '\r' && text_[i] != '\n') shown += text_[i];
  return shown;
}

void TExpressionParser::FailUnterminated(const char* what, std::size_t from) const {
  Fail(std::string("Missing ") + what + " after '" + QuotedStart(from) + "' in " + Context);
}

// Loops because a comment may be followed by more blanks or another comment. Every byte up to 32
// counts as blank.
void TExpressionParser::SkipBlanksAndComments() {
  for (;;) {
    while (pos_ < text_.size() && At(text_, pos_) <= 32) ++pos_;
    unsigned char c = At(text_, pos_);
    if (c == '-' && At(text_, pos_ + 1) == '-') {
      pos_ += 2;
      while (pos_ < text_.size() && text_[pos_] != '\r' && text_[pos_] != '\n') ++pos_;
      continue;
    }
    if (c == '/' && At(text_, pos_ + 1) == '*') {
      std::size_t close = text_.find("*/", pos_ + 2);
      if (close == std::string::npos)
        Fail("Missing ending comment slash and asterisk in " + Context);
      pos_ = close + 2;
      continue;
    }
    return;
  }
}

// Reads one token and records its kind and bounds; its text is built later by TokenText. The end
// of the previous token is saved first, because ExpressionText cuts there.
TTokenKind TExpressionParser::NextToken() {
  prevEnd_ = tokenEnd_;
  SkipBlanksAndComments();
  tokenStart_ = pos_;
  unsigned char c = At(text_, pos_);
  if (pos_ >= text_.size()) {
    // The end is an empty symbol token, and further calls keep returning it.
    kind_ = tkSymbol;  // the end: symbol 0
    tokenEnd_ = pos_;
    return kind_;
  }
  if (IsNameStart(c)) {
    ++pos_;
    while (IsNamePart(At(text_, pos_))) ++pos_;
    kind_ = tkName;
  } else if (c == '#') {
    ++pos_;
    while (IsDigit(At(text_, pos_))) ++pos_;
    kind_ = tkCharCode;
  } else if (c == '\'' || c == '"') {
    kind_ = c == '\'' ? tkString : tkQuotedName;
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size())
        FailUnterminated(c == '\'' ? "single quote" : "double quote", tokenStart_ + 1);
      if (At(text_, pos_) == c) {
        // A doubled delimiter belongs to the content, so 'it''s' is one token. The pair stays in
        // the source range and is reduced to one by TokenText.
        if (At(text_, pos_ + 1) == c) {
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      ++pos_;
    }
  } else if (c == '[') {
    // Bracketed names have no escape: the first right bracket closes them.
    std::size_t close = text_.find(']', pos_ + 1);
    if (close == std::string::npos) FailUnterminated("right bracket", tokenStart_ + 1);
    pos_ = close + 1;
    kind_ = tkBracketName;
  } else if (IsDigit(c) || (c == '.' && IsDigit(At(text_, pos_ + 1)))) {
    // A dot or an E makes the number real, and a sign is taken only directly after an E. So 1.5E-3
    // is one real token, while 12-3 stops at the minus and gives the integer 12.
    bool real = c == '.';
    ++pos_;
    for (;;) {
      unsigned char d = At(text_, pos_);
      if (IsDigit(d)) {
        ++pos_;
      } else if (d == '.' || d == 'E' || d == 'e') {
        real = true;
        ++pos_;
      } else if ((d == '+' || d == '-') &&
                 (At(text_, pos_ - 1) == 'E' || At(text_, pos_ - 1) == 'e')) {
        ++pos_;
      } else {
        break;
      }
    }
    kind_ = real ? tkReal : tkInteger;
  } else {
    // Symbols are one character long, so an operator such as "<=" arrives as two tokens.
    ++pos_;
    kind_ = tkSymbol;
  }
  tokenEnd_ = pos_;
  return kind_;
}

std::string TExpressionParser::TokenText() const {
  if (kind_ == tkSymbol && tokenStart_ >= text_.size()) return std::string();
  std::size_t begin = tokenStart_;
  std::size_t end = tokenEnd_;
  if (kind_ == tkString || kind_ == tkQuotedName || kind_ == tkBracketName) {
    // NextToken accepts these kinds only with both delimiters present, so one character can be cut
    // from each end.
    ++begin;
    --end;  // the closing delimiter
  }
  std::string raw = text_.substr(begin, end - begin);
  if (kind_ == tkBracketName) return raw;
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    out += raw[i];
    if (kind_ == tkString) {
      // Skips the second quote of a pair, so 'it''s' yields it's.
      if (raw[i] == '\'' && i + 1 < raw.size() && raw[i + 1] == '\'') ++i;
    } else if (kind_ == tkQuotedName) {
      if (raw[i] == '"' && i + 1 < raw.size() && raw[i + 1] == '"') ++i;
    } else if ((raw[i] == '"' || raw[i] == '\'') && i + 1 < raw.size() && raw[i + 1] == raw[i]) {
      ++i;
    }
  }
  return out;
}

// Only bare names match, so a quoted or bracketed name can spell a reserved word. Comparing
// lengths first avoids a copy for most words.
bool TExpressionParser::IsKeyword(const char* word) const {
  if (kind_ != tkName) return false;
  std::size_t length = tokenEnd_ - tokenStart_;
  if (length != std::strlen(word)) return false;
  return SqlSameText(text_.substr(tokenStart_, length), word);
}

bool TExpressionParser::IsSymbol(char c) const {
  if (kind_ != tkSymbol) return false;
  // The zero character asks for the end of the text.
  if (tokenStart_ >= text_.size()) return c == '\0';
  return text_[tokenStart_] == c;
}

bool TExpressionParser::IsName() const {
  return kind_ == tkName || kind_ == tkQuotedName || kind_ == tkBracketName;
}

// Goes through NextToken, so every field that one changes must be saved here. A failed read looks
// to the caller like the end of the text: tkSymbol with empty text.
TTokenKind TExpressionParser::PeekToken(std::string* text, int ahead) {
  // Read ahead on a saved state and put everything back.
  std::size_t pos = pos_, start = tokenStart_, end = tokenEnd_, prev = prevEnd_;
  TTokenKind kind = kind_;
  TTokenKind next = tkSymbol;
  try {
    for (int i = 0; i < ahead; ++i) next = NextToken();
    if (text) *text = TokenText();
  } catch (const ECairnEngineError&) {
    // An error in the text ahead is reported when that text is read.
    next = tkSymbol;
    if (text) text->clear();
  }
  pos_ = pos;
  tokenStart_ = start;
  tokenEnd_ = end;
  prevEnd_ = prev;
  kind_ = kind;
  return next;
}

bool TExpressionParser::NextIsSymbol(char c) {
  std::string text;
  if (PeekToken(&text) != tkSymbol) return false;
  // Only the end of the text or a failed read gives an empty symbol.
  return c == '\0' ? text.empty() : text.size() == 1 && text[0] == c;
}

bool TExpressionParser::NextIsKeyword(const char* word) {
  std::string text;
  return PeekToken(&text) == tkName && SqlSameText(text, word);
}

// Call this while the first token of the expression is current.
void TExpressionParser::MarkExpressionStart() {
  markStart_ = tokenStart_;
}

// Returns the source from the mark to the end of the token before the current one. With "a + b)"
// and the parenthesis current, the result is "a + b". Line breaks are dropped without a blank in
// their place.
std::string TExpressionParser::ExpressionText() const {
  std::string out;
  // No token has been consumed since the mark, so there is no text.
  if (prevEnd_ <= markStart_) return out;
  for (std::size_t i = markStart_; i < prevEnd_ && i < text_.size(); ++i)
    if (text_[i] != '\r' && text_[i] != '\n') out += text_[i];
  return out;
}

}  // namespace cairn

// korsh: a command shell over the Kor API for people who use the middleware.
// It reads one command a line from standard input (a prompt only on a
// terminal), keeps one login and one open table, and prints every status as
// a message. The API speaks code page 932; the terminal speaks UTF-8.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kor/exprcalc.h"
#include "kor/korapi.h"
#include "platform/process/process.h"
#include "platform/text/cp932.h"
#include "tools/korsh/explain.h"
#include "tools/korsh/status_text.h"

namespace {

using kor::korsh::StatusMessage;

// The text printed by help, and by main for any argument. Its exit-status rules match Run, which
// answers interactive_ after a usage error, and main, which answers 2 only for a script.
constexpr const char* kHelp =
    "korsh: commands, one a line (a line starting with # is a comment):\n"
    "  login [engine|-] [user]   log in (\"-\" or no engine: the first engine of KORSQL.INI)\n"
    "  logout                    close the table and log out\n"
    "  open <table> [mode]       open a table; modes 0 shared (default), 1 exclusive,\n"
    "                            2 read-only, 3 redefine, 4 define, 5 and 6 extended definitions\n"
    "  close                     close the table\n"
    "  fields                    list the fields: number, name, type\n"
    "  indexes                   list the indexes\n"
    "  index <n>                 select index n for fetching (-1: physical order)\n"
    "  filter <expression>       set a filter;  filter  alone clears it\n"
    "  fetch first|last|next|prev|current|abs <n>|rel <n>|<mode> <position>\n"
    "  search first|last|prev|next <expression>\n"
    "                            move to a record that satisfies the expression\n"
    "  show                      the current record, one \"number name: text\" line a field\n"
    "  list [field ...]          every record in the current order, one line each: the given\n"
    "                            fields (numbers or names; all without any) separated by \" | \"\n"
    "  set <field> [text]        store a text (empty: no value) into a field (number or name)\n"
    "  init                      make the record buffer an empty record\n"
    "  insert | update | delete  add the buffer as a record, rewrite or delete the current one\n"
    "  count                     the number of records (under the filter)\n"
    "  pos [n]                   show the current position, or make position n current\n"
    "  lock | unlock             lock the current record, release the locks\n"
    "  begin | commit | rollback transactions\n"
    "  help | quit\n"
    "Every call answers \"ok\" or \"status 0x........: <kind> (class c, detail d)\".\n"
    "Exit status: 0 when every line was a known command with valid arguments (even when\n"
    "calls failed); 2 when a script holds an unknown command or invalid arguments: the\n"
    "script stops there (on a terminal the shell reports it and goes on).\n";

constexpr std::size_t kValueBufferSize = 2048;  // longer than any field text with its NUL
// Bytes of the buffers FieldName and Indexes give the engine for a name. Both force the last byte
// to NUL, so a name shows at most 21 bytes.
constexpr std::size_t kFieldNameSize = 22;
// Fields and List stop their field scans here at the latest, and FieldNumber refuses any higher
// number.
constexpr USHORT kLastFieldNumber = 0x7FFF;  // engines ignore the top bit of a field number
// The status detail ReportChange takes as a duplicate key; only for it does ReportChange ask
// DuplicatedIndex which index holds the value.
constexpr USHORT kDuplicateKey = 5;
// The status class for which Open asks MissingTableFiles which file is missing; the tests see
// details 602 and 603 under it.
constexpr USHORT kFileNotFoundClass = 4;


// Accepts an optional sign and decimal digits, nothing else: empty text, a lone sign, a blank or
// any other character answers no value. The magnitude is checked after each digit against
// 2147483647, so "2147483648" and "-2147483648" both fail while "-2147483647" passes, and the
// result stays within 32-bit signed range.
std::optional<long> ParseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t at = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    at = 1;
  }
  if (at == text.size()) return std::nullopt;
  long value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
    if (value > 0x7FFFFFFFL) return std::nullopt;
  }
  return negative ? -value : value;
}

// Splits off the first blank-separated word; `rest` keeps the remainder
// without its leading blanks.
std::string_view NextWord(std::string_view& rest) {
  // Example: rest "  open T 2" answers "open" and leaves "T 2". A rest of blanks only answers an
  // empty word, which every caller reads as no more words.
  const auto start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const auto end = rest.find_first_of(" \t");
  const std::string_view word = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  const auto next = rest.find_first_not_of(" \t");
  rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
  return word;
}

// Names a field type by the number KorGetValue answers, 0 text up to 6 long text; any other number
// prints as unknown type.
const char* TypeName(USHORT type) {
  constexpr const char* kTypes[] = {"text", "number", "logical", "time", "date", "memo", "long text"};
  return type < std::size(kTypes) ? kTypes[type] : "unknown type";
}

// A usage error: the line is not a command the shell can run.
struct UsageError {
  // Printed after "error: " by Run, then handed back to main so the exit status of a script
  // becomes 2.
  std::string message;
};

// Holds the one login and one table of the session. loggedIn_, tableOpen_ and inWork_ say which
// handles are valid and whether a rollback is owed, and each command checks them through NeedLogin
// or NeedTable before any call on the handles. Usage errors are thrown from the parsing steps,
// which run before those checks, and only Run catches them.
class Shell {
 public:
  // KorInitialize comes first so every later call of the session finds the API ready; the
  // destructor ends the login before KorTerminate.
  explicit Shell(bool interactive) : interactive_(interactive) { KorInitialize(0); }
  // Runs when main leaves its block at quit or at the end of input, so an open transaction is
  // rolled back and the table closed there too.
  ~Shell() {
    EndLogin();
    KorTerminate();
  }
  // No copies: each copy would end the same login and call KorTerminate again.
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs one line; false when the shell should end.
  bool Run(std::string_view line, std::optional<UsageError>& usage);

 private:
  // Prints "ok" or the status line StatusMessage builds.
  void Report(KORSTATUS status) { std::printf("%s\n", StatusMessage(status).c_str()); }
  // A failing status with what korsh found out about it itself.
  void Report(KORSTATUS status, const std::string& more) {
    // Example: a refused login prints the status message, then "; KORSQL.INI names no engine Nope
    // ...", the two parts joined by "; ".
    if (status == 0 || more.empty()) return Report(status);
    std::printf("%s; %s\n", StatusMessage(status).c_str(), more.c_str());
  }
  void ReportExpression(KORSTATUS status, const std::string& expression) {
    const USHORT detail = KOR_STATUS_DETAIL(status);
    // Only details above EXPR_OK and up to EXPR_ERR_MEMORY come from the expression compiler. For
    // those, ExpressionStop is asked where the text stops; any other failing status prints alone.
    const bool compiler = detail > EXPR_OK && detail <= EXPR_ERR_MEMORY;
    Report(status, compiler ? kor::korsh::ExpressionStop(login_, table_, expression) : std::string());
  }
  // Insert and update: a duplicate key says which index.
  void ReportChange(KORSTATUS status, bool updating) {
    // Only the detail is compared, so a duplicate key on insert and one on update both reach
    // DuplicatedIndex, which is told which of the two ran.
    Report(status, KOR_STATUS_DETAIL(status) == kDuplicateKey
                       ? kor::korsh::DuplicatedIndex(login_, table_, tableName_, updating)
                       : std::string());
  }
  // A call that answers a number: the number between its words, or the status.
  void ReportNumber(KORSTATUS (*call)(PHKORLOGIN, PHKORTABLE, PULONG), const char* before, const char* after) {
    // call is KorGetCurrentPos or KorQueryRecordCount. count prints "2 records" with before empty;
    // pos prints "position " and the number, with after empty.
    ULONG number = 0;
    const KORSTATUS status = call(login_, table_, &number);
    if (status == 0) {
      std::printf("%s%lu%s\n", before, static_cast<unsigned long>(number), after);
    } else {
      Report(status);
    }
  }
  // Errors of the shell itself go to standard output like the statuses, so a transcript keeps both
  // in the order they happened.
  static void Error(const std::string& message) { std::printf("error: %s\n", message.c_str()); }

  // The UTF-8 text typed, as code page 932; empty with a message when it
  // does not convert.
  static std::optional<std::string> ToApi(std::string_view typed) {
    // The API takes NUL-ended texts, so a NUL inside would cut the text short; it is refused
    // instead.
    if (typed.find('\0') != std::string_view::npos) {
      Error("the text holds a NUL byte");
      return std::nullopt;
    }
    kor::platform::TextConversion converted = kor::platform::Utf8ToCp932(typed);
    if (!converted.ok) {
      // errorAt counts from 0 and the message counts from 1. Example: "Snow ☃" has five one-byte
      // characters before the snowman, so errorAt is 5 and the message says byte 6.
      Error("the text has no code page 932 form (byte " + std::to_string(converted.errorAt + 1) +
            " of the text is not convertible)");
      return std::nullopt;
    }
    return std::move(converted.text);
  }
  // A text from the API for the terminal; a text that is not code page 932
  // is described rather than shown garbled.
  static std::string ToTerminal(std::string_view api) {
    const kor::platform::TextConversion converted = kor::platform::Cp932ToUtf8(api);
    if (converted.ok) return converted.text;
    // Counts from 1, the same way ToApi does.
    return "(not valid code page 932 text at byte " + std::to_string(converted.errorAt + 1) + ")";
  }

  // A missing login is an error message, not a usage error: the script goes on and the exit status
  // stays 0.
  bool NeedLogin() const {
    if (loggedIn_) return true;
    Error("not logged in (use: login)");
    return false;
  }
  // Checks the login first, so the one message names the first thing missing.
  bool NeedTable() const {
    if (!NeedLogin()) return false;
    if (tableOpen_) return true;
    Error("no table is open (use: open <table>)");
    return false;
  }

  // A transaction left open is rolled back, and the user told: closing a
  // table or logging out would otherwise commit it.
  void AbandonWork(const char* moment) {
    // inWork_ is cleared before the rollback, so a failing rollback is reported once and not tried
    // again at the next close or logout.
    if (!inWork_) return;
    inWork_ = false;
    const KORSTATUS status = KorRollbackWork(login_);
    // The notice prints whatever the rollback answers; a failing status follows on its own line.
    std::printf("the open transaction was rolled back at %s (commit first to keep its changes)\n", moment);
    if (status != 0) Report(status);
  }

  // The order is rollback while the table is still open, then close, then logout. The flags are
  // cleared whatever the calls answer.
  void EndLogin() {
    AbandonWork("the end of the session");
    if (tableOpen_) KorClose(login_, table_);
    tableOpen_ = false;
    if (loggedIn_) KorLogout(login_);
    loggedIn_ = false;
  }

  std::optional<std::string> FieldName(USHORT field) {
    char name[kFieldNameSize] = {};
    USHORT number = field;
    // The field number goes in by pointer with 1. On any failing status the callers fall back to
    // the field number, as in "5 5: memo".
    if (KorQueryField(login_, table_, &number, 1, name) != 0) return std::nullopt;
    // Forced NUL, so a name that fills the buffer still ends inside it.
    name[kFieldNameSize - 1] = '\0';
    return ToTerminal(name);
  }
  // A field given by number or by name.
  std::optional<USHORT> FieldNumber(std::string_view word) {
    // A word that parses as a number is always taken as a field number and never looked up as a
    // name. Numbers below 0 or past kLastFieldNumber are refused here.
    if (const std::optional<long> number = ParseNumber(word)) {
      if (*number >= 0 && *number <= kLastFieldNumber) return static_cast<USHORT>(*number);
      Error("no field number " + std::string(word));
      return std::nullopt;
    }
    std::optional<std::string> name = ToApi(word);
    if (!name) return std::nullopt;
    USHORT found = 0;
    // With 0xFFFE and the name in the buffer, a zero status leaves the field's number in found.
    const KORSTATUS status = KorQueryField(login_, table_, &found, 0xFFFE, name->data());
    if (status == 0) return found;
    // KOR_STATUS_NO_LOGIN is read here as an engine that does not offer the lookup, since every
    // caller has passed NeedTable first.
    if (status == KOR_STATUS_NO_LOGIN) {
      Error("this engine does not tell field names; give the field number");
    } else {
      Error("no field named " + std::string(word) + ": " + StatusMessage(status));
    }
    return std::nullopt;
  }
  std::optional<std::string> Value(USHORT field, USHORT* type, KORSTATUS* status) {
    // Filled with NULs first, so the text the engine writes ends at the first NUL found below.
    std::string buffer(kValueBufferSize, '\0');
    *status = KorGetValue(login_, table_, field, reinterpret_cast<PBYTE>(buffer.data()), type);
    if (*status != 0) return std::nullopt;
    buffer.resize(buffer.find('\0'));
    return buffer;
  }

  void Login(std::string_view args);
  void Open(std::string_view args);
  void Fields(bool withValues);
  void Indexes();
  void Fetch(std::string_view args);
  void Search(std::string_view args);
  void List(std::string_view args);
  void Set(std::string_view args);
  void Position(std::string_view args);

  // Decides whether a usage error ends the run: false for a script.
  bool interactive_;
  bool loggedIn_ = false;
  bool tableOpen_ = false;
  bool inWork_ = false;  // a transaction begun and not yet committed or rolled back
  // Valid only while loggedIn_ is true; KorLogin or KorLogin2 writes it.
  PHKORLOGIN login_ = 0;
  // Valid only while tableOpen_ is true; KorOpen writes it.
  PHKORTABLE table_ = 0;
  std::string tableName_;  // code page 932, as opened
};

void Shell::Login(std::string_view args) {
  if (loggedIn_) {
    Error("already logged in (use: logout)");
    return;
  }
  const std::string_view engineWord = NextWord(args);
  const std::string_view userWord = NextWord(args);
  // A third word is a usage error. A word that does not convert only prints its error and leaves
  // the shell logged out.
  if (!args.empty()) throw UsageError{"login takes an engine and a user name"};
  std::optional<std::string> engine;
  std::optional<std::string> user;
  // An empty word or "-" leaves engine empty and selects KorLogin, which uses the first engine of
  // KORSQL.INI. The user name is passed either way, as nullptr when none is given.
  if (!engineWord.empty() && engineWord != "-" && !(engine = ToApi(engineWord))) return;
  if (!userWord.empty() && !(user = ToApi(userWord))) return;
  PSZ userText = user ? user->data() : nullptr;
  const KORSTATUS status = engine ? KorLogin2(&login_, userText, nullptr, nullptr, nullptr, engine->data())
                                  : KorLogin(&login_, userText, nullptr, nullptr, nullptr);
  loggedIn_ = status == 0;
  // Only these two statuses are taken as the dispatcher's refusal. EngineProblem then gets the
  // engine name, or empty for the first engine.
  const bool dispatcherRefused = status == KOR_STATUS_NO_LOGIN || status == KOR_STATUS_FAILED;
  Report(status, dispatcherRefused ? kor::korsh::EngineProblem(engine.value_or("")) : std::string());
}

void Shell::Open(std::string_view args) {
  if (!NeedLogin()) return;
  if (tableOpen_) {
    Error("a table is open already (use: close)");
    return;
  }
  const std::string_view nameWord = NextWord(args);
  const std::string_view modeWord = NextWord(args);
  // The usage checks come before the conversion and the call, so a bad line ends a script without
  // touching the login.
  if (nameWord.empty() || !args.empty()) throw UsageError{"use: open <table> [mode 0-6]"};
  // No mode word means mode 0, shared.
  std::optional<long> mode = 0;
  if (!modeWord.empty()) mode = ParseNumber(modeWord);
  if (!mode || *mode < 0 || *mode > 6) throw UsageError{"the open mode is a number from 0 to 6"};
  std::optional<std::string> name = ToApi(nameWord);
  if (!name) return;
  const KORSTATUS status = KorOpen(login_, &table_, name->data(), static_cast<USHORT>(*mode));
  tableOpen_ = status == 0;
  // Stored even when the open fails; DuplicatedIndex reads it only after an insert or update on an
  // open table.
  tableName_ = *name;
  // Example: opening a name without its files answers class 4, detail 602, and the added words end
  // with the path of the missing .ZBS file.
  Report(status, KOR_STATUS_CLASS(status) == kFileNotFoundClass ? kor::korsh::MissingTableFiles(login_, *name)
                                                                : std::string());
}

// The fields, found by reading numbers upwards until the engine refuses one.
void Shell::Fields(bool withValues) {
  if (!NeedTable()) return;
  KORSTATUS status = 0;
  USHORT field = 0;
  // Stops at the first field KorGetValue refuses, leaving that status for the check after the
  // loop.
  for (; field <= kLastFieldNumber; ++field) {
    USHORT type = 0;
    const std::optional<std::string> value = Value(field, &type, &status);
    if (!value) break;
    // A field the engine will not name prints its number twice, as in "5 5: memo".
    const std::string name = FieldName(field).value_or(std::to_string(field));
    if (withValues) {
      std::printf("%u %s: %s\n", field, name.c_str(), ToTerminal(*value).c_str());
    } else {
      std::printf("%u %s: %s\n", field, name.c_str(), TypeName(type));
    }
  }
  // Running past the last field is how the list ends; anything else is news.
  if (field == 0 || KOR_STATUS_DETAIL(status) != 402) Report(status);
}

void Shell::Indexes() {
  if (!NeedTable()) return;
  USHORT count = 0;
  // With no buffer and 0xFFFF, the call answers the number of indexes into count.
  const KORSTATUS status = KorQueryIndex(login_, table_, nullptr, 0xFFFF, &count);
  // This status is taken as an engine that cannot list indexes, and it prints as a plain note
  // rather than a status.
  if (status == KOR_STATUS_NO_LOGIN) {
    std::printf("indexes: not available from this engine\n");
    return;
  }
  if (status != 0) {
    Report(status);
    return;
  }
  for (USHORT index = 0; index < count; ++index) {
    char name[kFieldNameSize] = {};
    USHORT number = index;
    // A failing name query prints its status in place of the name, and the list goes on.
    const KORSTATUS named = KorQueryIndex(login_, table_, &number, 1, name);
    name[kFieldNameSize - 1] = '\0';
    std::printf("%u %s\n", index, named == 0 ? ToTerminal(name).c_str() : StatusMessage(named).c_str());
  }
}

void Shell::Fetch(std::string_view args) {
  struct Named {
    std::string_view word;
    USHORT mode;
    bool takesPosition;
  };
  // The mode numbers passed to KorFetch, from "current" 0 up to "rel" 6. Only abs and rel take a
  // position; the others fetch with 0.
  constexpr Named kModes[] = {{"current", 0, false}, {"first", 1, false}, {"last", 2, false}, {"prev", 3, false},
                              {"next", 4, false},    {"abs", 5, true},    {"rel", 6, true}};
  const std::string_view modeWord = NextWord(args);
  const std::string_view positionWord = NextWord(args);
  std::optional<long> mode;
  // Stays true for a mode given as a number, so "fetch 7 0" needs its position and goes to the
  // engine, which answers wrong argument, detail 211.
  bool takesPosition = true;
  for (const Named& named : kModes) {
    if (named.word == modeWord) {
      mode = named.mode;
      takesPosition = named.takesPosition;
    }
  }
  if (!mode) mode = ParseNumber(modeWord);
  // The range keeps the cast to USHORT below exact.
  if (!mode || *mode < 0 || *mode > 0xFFFF) throw UsageError{"use: fetch first|last|next|prev|current|abs <n>|rel <n>|<mode> <position>"};
  std::optional<long> position = 0;
  if (takesPosition) position = ParseNumber(positionWord);
  // Example: "fetch abs -1" gives mode 5 and position -1; "fetch first 3" and a bare "fetch abs"
  // both throw.
  if (!position || !args.empty() || (!takesPosition && !positionWord.empty())) {
    throw UsageError{"fetch " + std::string(modeWord) + (takesPosition ? " needs one position number" : " takes no position")};
  }
  // Checked after the parsing, so a malformed line is a usage error even when no table is open.
  if (!NeedTable()) return;
  Report(KorFetch(login_, table_, static_cast<USHORT>(*mode), static_cast<LONG>(*position)));
}

void Shell::Search(std::string_view args) {
  // A word's index plus one is the mode KorSearch gets: first 1, last 2, prev 3, next 4.
  constexpr std::string_view kModes[] = {"first", "last", "prev", "next"};
  const std::string_view modeWord = NextWord(args);
  USHORT mode = 0;
  for (USHORT m = 0; m < 4; ++m) {
    if (kModes[m] == modeWord) mode = static_cast<USHORT>(m + 1);
  }
  // Everything after the mode word, blanks included, is the expression; no expression at all is a
  // usage error.
  if (mode == 0 || args.empty()) throw UsageError{"use: search first|last|prev|next <expression>"};
  if (!NeedTable()) return;
  if (std::optional<std::string> expression = ToApi(args)) {
    // The code page 932 text goes to ReportExpression exactly as it was passed, so ExpressionStop
    // can find where the compiler stopped in it.
    ReportExpression(KorSearch(login_, table_, mode, expression->data()), *expression);
  }
}

void Shell::List(std::string_view args) {
  std::vector<std::string_view> words;
  // Collects every remaining word; an empty word marks the end of the line.
  for (std::string_view word = NextWord(args); !word.empty(); word = NextWord(args)) words.push_back(word);
  if (!NeedTable()) return;
  std::vector<USHORT> fields;
  for (const std::string_view word : words) {
    const std::optional<USHORT> field = FieldNumber(word);
    // Any word FieldNumber refuses ends the command with that word's message, before a single
    // record is listed.
    if (!field) return;
    fields.push_back(*field);
  }
  KORSTATUS status = 0;
  USHORT type = 0;
  // With no words, every field from 0 up to the first one KorGetValue refuses in the current
  // buffer is listed.
  for (USHORT field = 0; words.empty() && field <= kLastFieldNumber && Value(field, &type, &status); ++field) {
    fields.push_back(field);
  }
  // The record current before the list is current again after it, so that a
  // following set and update change the record the user fetched.
  ULONG current = 0;
  const bool hadCurrent = KorGetCurrentPos(login_, table_, &current) == 0;
  unsigned long records = 0;
  // Mode 1 is first and mode 4 is next, as in Fetch. Each fetch moves the current position, hence
  // the restore at the end.
  for (status = KorFetch(login_, table_, 1, 0); status == 0; status = KorFetch(login_, table_, 4, 0)) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line += " | ";
      KORSTATUS read = 0;
      const std::optional<std::string> value = Value(fields[i], &type, &read);
      // A field that does not read shows its status in place of the value, and the line goes on.
      line += value ? ToTerminal(*value) : StatusMessage(read);
    }
    std::printf("%s\n", line.c_str());
    ++records;
  }
  // The end of the records is how the list ends; anything else is news.
  if (KOR_STATUS_DETAIL(status) != 9) Report(status);
  std::printf("%lu records\n", records);
  // Skipped when no position was current before the list.
  if (hadCurrent) KorSetCurrentPos(login_, table_, current);
}

void Shell::Set(std::string_view args) {
  const std::string_view fieldWord = NextWord(args);
  // Whatever follows the field word, possibly nothing, is the text; an empty text stores no value.
  if (fieldWord.empty()) throw UsageError{"use: set <field> [text]"};
  if (!NeedTable()) return;
  const std::optional<USHORT> field = FieldNumber(fieldWord);
  if (!field) return;
  std::optional<std::string> text = ToApi(args);
  if (!text) return;
  // The code page 932 text goes to the engine, and the read-back below is compared with it.
  const KORSTATUS status = KorSetValue(login_, table_, *field, reinterpret_cast<PBYTE>(text->data()));
  Report(status);
  if (status != 0) return;
  // The engine fits a text to its field (cut to the field's length, numbers
  // to its decimals); say so rather than let the user believe otherwise.
  USHORT type = 0;
  KORSTATUS readStatus = 0;
  const std::optional<std::string> stored = Value(*field, &type, &readStatus);
  // Compared as typed: a few characters (〜 − ‖ …) have one code page 932
  // form that reads back as another character (～ － ∥).
  const std::string typed(args);
  // Example: "set 1 12.5" reads back "12.50", which differs from the text sent, so "stored as:
  // 12.50" prints. "set 0 plain" reads back the same and prints nothing more.
  if (stored && (*stored != *text || ToTerminal(*stored) != typed)) {
    std::printf("stored as: %s\n", ToTerminal(*stored).c_str());
  }
}

void Shell::Position(std::string_view args) {
  const std::string_view word = NextWord(args);
  std::optional<long> position;
  // A word that is not a number, a negative number, or a word after the number is a usage error.
  // No word at all shows the position.
  if (!word.empty() && (!(position = ParseNumber(word)) || *position < 0 || !args.empty())) {
    throw UsageError{"use: pos [position]"};
  }
  if (!NeedTable()) return;
  if (position) {
    // The parsed value is at least 0, so the cast to ULONG keeps it.
    Report(KorSetCurrentPos(login_, table_, static_cast<ULONG>(*position)));
    return;
  }
  ReportNumber(KorGetCurrentPos, "position ", "");
}

bool Shell::Run(std::string_view line, std::optional<UsageError>& usage) {
  // Scripts written with CR LF line ends read as any other.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view args = line;
  const std::string_view command = NextWord(args);
  // Blank lines, and lines whose first word starts with #, do nothing and are not errors.
  if (command.empty() || command[0] == '#') return true;
  // Commands that are one call on the open table and take no arguments.
  struct TableCall {
    std::string_view word;
    KORSTATUS (*call)(PHKORLOGIN, PHKORTABLE);
  };
  // Each of these is one call with the login and the table. Insert and update are told apart below
  // only to explain a duplicate key.
  static constexpr TableCall kTableCalls[] = {
      {"insert", KorInsert},       {"update", KorUpdateCurrent}, {"delete", KorDeleteCurrent},
      {"lock", KorLockCurrent},    {"unlock", KorUnlock},
  };
  struct LoginCall {
    std::string_view word;
    KORSTATUS (*call)(PHKORLOGIN);
  };
  // The transaction calls take only the login; Run keeps inWork_ in step with them.
  static constexpr LoginCall kLoginCalls[] = {
      {"begin", KorBeginWork}, {"commit", KorCommitWork}, {"rollback", KorRollbackWork}};
  try {
    // Throws the usage error to the catch below when anything follows the command word.
    const auto noArguments = [&] {
      if (!args.empty()) throw UsageError{std::string(command) + " takes no arguments"};
    };
    for (const TableCall& entry : kTableCalls) {
      if (entry.word != command) continue;
      // Checked before NeedTable, like every usage check.
      noArguments();
      if (!NeedTable()) return true;
      const KORSTATUS status = entry.call(login_, table_);
      if (entry.call == KorInsert || entry.call == KorUpdateCurrent) {
        ReportChange(status, entry.call == KorUpdateCurrent);
      } else {
        Report(status);
      }
      return true;
    }
    for (const LoginCall& entry : kLoginCalls) {
      if (entry.word != command) continue;
      noArguments();
      if (!NeedLogin()) return true;
      const KORSTATUS status = entry.call(login_);
      if (entry.call == KorBeginWork) {
        // A failed begin leaves the flag as it was; a begin inside an open transaction keeps it
        // true.
        inWork_ = inWork_ || status == 0;
      } else {
        // Commit and rollback clear the flag whatever they answer, so AbandonWork will not roll
        // back later.
        inWork_ = false;
      }
      Report(status);
      return true;
    }
    // quit or exit with an argument is a usage error, not an end.
    if (command == "quit" || command == "exit") {
      noArguments();
      return false;
    }
    if (command == "help") {
      std::printf("%s", kHelp);
    } else if (command == "login") {
      Login(args);
    } else if (command == "logout") {
      noArguments();
      if (!NeedLogin()) return true;
      // Rolled back before the close and the logout, which would otherwise commit the transaction.
      AbandonWork("logout");
      if (tableOpen_) KorClose(login_, table_);
      tableOpen_ = false;
      // Cleared before KorLogout, so a failing logout still leaves the shell logged out and able
      // to log in again.
      loggedIn_ = false;
      Report(KorLogout(login_));
    } else if (command == "open") {
      Open(args);
    } else if (command == "close") {
      noArguments();
      if (!NeedTable()) return true;
      AbandonWork("close");
      const KORSTATUS status = KorClose(login_, table_);
      // A failing close keeps the table counted as open, so close can be tried again.
      tableOpen_ = status != 0;
      Report(status);
    } else if (command == "fields") {
      noArguments();
      Fields(false);
    } else if (command == "show") {
      noArguments();
      Fields(true);
    } else if (command == "indexes") {
      noArguments();
      Indexes();
    } else if (command == "index") {
      // An empty word gives no number, so "index" alone is a usage error; -1 asks for physical
      // order.
      const std::optional<long> index = ParseNumber(NextWord(args));
      if (!index || !args.empty()) throw UsageError{"use: index <number>"};
      if (NeedTable()) Report(KorSelectIndex(login_, table_, static_cast<LONG>(*index)));
    } else if (command == "filter") {
      if (!NeedTable()) return true;
      // filter alone clears the filter; any text, blanks included, becomes the new filter.
      if (args.empty()) {
        Report(KorClearFilter(login_, table_));
      } else if (std::optional<std::string> expression = ToApi(args)) {
        ReportExpression(KorSetFilter(login_, table_, expression->data()), *expression);
      }
    } else if (command == "fetch") {
      Fetch(args);
    } else if (command == "search") {
      Search(args);
    } else if (command == "list") {
      List(args);
    } else if (command == "set") {
      Set(args);
    } else if (command == "init") {
      noArguments();
      if (NeedTable()) Report(KorInitField(login_, table_, 0));
    } else if (command == "count") {
      noArguments();
      if (!NeedTable()) return true;
      ReportNumber(KorQueryRecordCount, "", " records");
    } else if (command == "pos") {
      Position(args);
    } else {
      // Only unknown commands reach here, and they stop a script like any other usage error.
      throw UsageError{"unknown command \"" + std::string(command) + "\" (see: help)"};
    }
  } catch (const UsageError& error) {
    Error(error.message);
    // Handed back so main can set exit status 2. A terminal session goes on; a script stops.
    usage = error;
    return interactive_;
  }
  return true;
}

}  // namespace

// Any argument prints the help and ends: 0 for --help or -h, 2 for anything else. The shell reads
// commands only from standard input.
int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view option = argv[1];
    std::printf("%s", kHelp);
    return option == "--help" || option == "-h" ? 0 : 2;
  }
  // On a terminal the shell shows a prompt, prints a newline at the end of input, and goes on
  // after usage errors.
  const bool interactive = kor::platform::StandardInputIsTerminal();
  bool usageFailed = false;
  {
    // In its own block, so the destructor's rollback, close, logout and KorTerminate run, and
    // print, before main returns.
    Shell shell(interactive);
    std::string line;
    for (;;) {
      if (interactive) {
        std::printf("korsh> ");
        std::fflush(stdout);
      }
      if (!std::getline(std::cin, line)) {
        if (interactive) std::printf("\n");
        break;
      }
      std::optional<UsageError> usage;
      const bool goOn = shell.Run(line, usage);
      // Flushed after each line, so each command's output is written before the next line is read,
      // also when standard output is a file.
      std::fflush(stdout);
      if (usage) usageFailed = true;
      if (!goOn) break;
    }
  }
  // Usage errors on a terminal do not change the exit status.
  return usageFailed && !interactive ? 2 : 0;
}

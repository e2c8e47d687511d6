#include "codec/bibtex_reader.hpp"

#include <btparse.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "codec/bibtex_names.hpp"
#include "codec/bibtex_scan.hpp"
#include "codec/bibtex_text.hpp"
#include "codec/text.hpp"

namespace tenvar::codec {

namespace {

// btparse keeps macro names and texts in a string table of about 400 kB and
// ends the process when a file's would not fit.
constexpr std::size_t kMaxMacroBytes = 256 * 1024;

// One complaint of btparse, as its error handler received it.
struct Complaint {
    bt_errclass errclass;
    int line;
    std::string message;
};

// btparse's lexer, error counters and macro table are globals: one use at a time.
std::mutex& BtparseTurn() {
    static std::mutex turn;
    return turn;
}

// Where the complaints of the parse in progress go; null between parses.
// Only read and written while BtparseTurn() is held.
std::vector<Complaint>* current_complaints = nullptr;

}  // namespace
}  // namespace tenvar::codec

// The lexer btparse is built on reports a token it cannot read through this
// hook of its own, which prints to standard error by default and never
// reaches btparse's handler; the hook and its line counter are exported.
extern "C" {
extern void (*zzerr)(const char*);
extern int zzline;
}

namespace tenvar::codec {
namespace {

// A token the lexer cannot read, counted as a lexical error of the entry.
void LexerComplaint(const char* message) {
    if (current_complaints == nullptr) return;
    current_complaints->push_back({BTERR_LEXERR, zzline, message != nullptr ? std::string(message) : std::string()});
}

struct AstFree {
    void operator()(AST* ast) const { bt_free_ast(ast); }
};
using AstPtr = std::unique_ptr<AST, AstFree>;

// A parse of one file: btparse set up once per process, the complaints
// collected, and afterwards the string parser's state and the file's
// @string macros dropped, however the parse ended.
class Session {
  public:
    // btparse is set up anew for every file: its macro names and texts go
    // into a string table of fixed size that only a clean-up empties.
    Session() : lock_(BtparseTurn()) {
        bt_initialize();
        // Numbers as text, macros expanded, "a" # "b" joined, as by default,
        // but white space kept: collapsing it would lose leading, trailing
        // and double spaces.
        bt_set_stringopts(BTE_REGULAR, BTO_MACRO);
        zzerr = LexerComplaint;
        current_complaints = &complaints_;
    }
    ~Session() {
        // The string parser's last call frees what its first one set up;
        // without a first one it finds nothing to free and aborts.
        if (parsed_) bt_parse_entry_s(nullptr, nullptr, 1, 0, nullptr);
        bt_delete_all_macros();
        bt_cleanup();
        current_complaints = nullptr;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Parses one entry, given as a writable text. A value that is nothing
    // but an undefined macro leaks btparse's copy of its empty expansion:
    // such macros are defined empty first, which reads the same.
    AstPtr Parse(std::string& entry, const std::vector<std::string_view>& macros, std::size_t line, bool& ok) {
        static char file_name[] = "bibtex";
        for (std::string_view macro : macros) {
            std::string name(macro);
            if (bt_macro_text(name.data(), nullptr, 0) == nullptr) {
                static char empty[] = "";
                bt_add_macro_text(name.data(), empty, nullptr, 0);
            }
        }
        complaints_.clear();
        parsed_ = true;
        boolean status = FALSE;
        AstPtr ast(bt_parse_entry_s(entry.data(), file_name, static_cast<int>(line), 0, &status));
        ok = status != FALSE;
        return ast;
    }

    const std::vector<Complaint>& Complaints() const { return complaints_; }

    // The length of a macro's text so far; 0 when it is not defined.
    std::size_t MacroLength(std::string_view macro) {
        const char* text = MacroText(macro);
        return text != nullptr ? std::strlen(text) : 0;
    }
    bool Defined(std::string_view macro) { return MacroText(macro) != nullptr; }

  private:
    static const char* MacroText(std::string_view macro) {
        std::string name(macro);
        return bt_macro_text(name.data(), nullptr, 0);
    }

    std::lock_guard<std::mutex> lock_;
    std::vector<Complaint> complaints_;
    bool parsed_ = false;
};

// btparse puts the text of the token it stumbled on into the format string
// of its error message, so a "%" in a value would be read as a conversion
// (and "%n" writes memory). The parser never sees one: each "%" is handed
// over as a control character the file does not hold, and turned back in
// what comes out.
class PercentGuard {
  public:
    // The stand-in for "%" in `text`; none needed when it holds no "%".
    static Result<PercentGuard> For(std::string_view text) {
        PercentGuard guard;
        if (text.find('%') == std::string_view::npos) return guard;
        for (unsigned char c = 1; c < 0x20; ++c) {
            if (c == '\t' || c == '\n' || c == '\r') continue;
            if (text.find(static_cast<char>(c)) == std::string_view::npos) {
                guard.stand_in_ = static_cast<char>(c);
                return guard;
            }
        }
        return Fail(Error::Invalid("line 1: a file with \"%\" and every control character cannot be read"));
    }

    void Hide(std::string& text) const { Swap(text, '%', stand_in_); }
    void Show(std::string& text) const { Swap(text, stand_in_, '%'); }

  private:
    void Swap(std::string& text, char from, char to) const {
        if (stand_in_ == '\0') return;
        for (char& c : text) {
            if (c == from) c = to;
        }
    }

    char stand_in_ = '\0';
};

Error AtLine(std::size_t line, std::string_view what) {
    return Error::Invalid("line " + std::to_string(line) + ": " + std::string(what));
}

// btparse's message without its notes on how it goes on ("(skipping to next "@")").
std::string Plain(std::string message) {
    if (std::size_t note = message.find(" (skipping"); note != std::string::npos) message.erase(note);
    return message;
}

bool Serious(const std::vector<Complaint>& found) {
    for (const Complaint& c : found) {
        if (c.errclass >= BTERR_LEXERR) return true;
    }
    return false;
}

// The first serious complaint (warnings don't fail an entry), at its own line.
Error Refusal(const std::vector<Complaint>& found, std::size_t entry_line, const PercentGuard& guard) {
    for (const Complaint& c : found) {
        if (c.errclass >= BTERR_LEXERR) {
            std::string message = Plain(c.message);
            guard.Show(message);
            return AtLine(c.line > 0 ? static_cast<std::size_t>(c.line) : entry_line, message);
        }
    }
    return AtLine(entry_line, "not a BibTeX entry");
}

// A run of carriage returns at the end of a value makes btparse's lexer free
// a pointer it has moved. It drops them inside values and takes them for
// white space between them; here a CR LF becomes a LF and a lone CR a space,
// which keeps the tokens apart that a CR separated.
void LineFeedsOnly(std::string& text) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            text[out++] = text[i];
        } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
            text[out++] = ' ';
        }
    }
    text.resize(out);
}

bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool IsType(const ScannedEntry& e, std::string_view type) { return EqualsIgnoreCase(e.type, type); }

// Counts what an entry may put into btparse's string table: the names it
// uses (undefined ones are defined, empty), and for a definition its text
// with every macro it refers to expanded. One definition per @string, so
// that none refers to another of the same entry, whose length is unknown.
Status BoundMacros(Session& session, const ScannedEntry& e, std::size_t& bytes) {
    if (EqualsIgnoreCase(e.type, "string")) {
        if (e.assignments > 1) return Fail(AtLine(e.line, "one definition per @string"));
        bytes += e.text.size();
        for (std::string_view macro : e.macros) bytes += session.MacroLength(macro);
    }
    for (std::string_view macro : e.macros) {
        if (!session.Defined(macro)) bytes += macro.size() + 1;
    }
    if (bytes > kMaxMacroBytes) {
        return Fail(AtLine(
            e.line, "@string definitions too long: at most " + std::to_string(kMaxMacroBytes) + " bytes in one file"));
    }
    return {};
}

// A field's value: one text once the parse has expanded and joined it,
// pieces put together here should a part be left.
std::string FieldText(AST* field) {
    std::string text;
    bt_nodetype type = BTAST_BOGUS;
    char* piece = nullptr;
    for (AST* value = bt_next_value(field, nullptr, &type, &piece); value != nullptr;
         value = bt_next_value(field, value, &type, &piece)) {
        if (type == BTAST_MACRO && piece != nullptr) piece = bt_macro_text(piece, nullptr, 0);
        if (piece != nullptr) text += piece;
    }
    return text;
}

// One regular entry's article, from its parsed fields.
Result<BibtexArticle> Article(AST* entry, std::size_t line, const PercentGuard& guard) {
    BibtexArticle article;
    article.line = line;
    bool titled = false;
    char* name = nullptr;
    for (AST* field = bt_next_field(entry, nullptr, &name); field != nullptr;
         field = bt_next_field(entry, field, &name)) {
        std::string value = FieldText(field);
        guard.Show(value);
        const std::string_view field_name = name != nullptr ? name : "";
        std::string* text = nullptr;
        if (EqualsIgnoreCase(field_name, "title")) {
            text = &article.name;
            titled = true;
        } else if (EqualsIgnoreCase(field_name, "author")) {
            article.authors = BibtexAuthorsToText(value);  // its people joined back
            continue;
        } else if (EqualsIgnoreCase(field_name, "note")) {
            text = &article.use;
        } else if (EqualsIgnoreCase(field_name, "abstract")) {
            text = &article.description;
        } else if (EqualsIgnoreCase(field_name, "url")) {
            if (value.empty()) {
                article.link.reset();
            } else {
                article.link = value;
            }
            continue;
        } else {
            continue;
        }
        *text = TexToText(value);
    }
    if (!titled) return Fail(AtLine(line, "entry has no title"));
    for (const std::string* text : {&article.name, &article.authors, &article.use, &article.description}) {
        if (!IsUtf8(*text)) return Fail(AtLine(line, "text is not valid UTF-8"));
    }
    if (article.link && !IsUtf8(*article.link)) return Fail(AtLine(line, "url is not valid UTF-8"));
    return article;
}

}  // namespace

Result<std::vector<BibtexArticle>> ReadBibtex(std::string_view text,
                                              const std::function<void(std::size_t line)>& entry_begun) {
    Result<std::vector<ScannedEntry>> scanned = ScanBibtex(text);
    if (!scanned) return Fail(std::move(scanned.error()));
    if (scanned->empty() && !IsBlank(text)) return Fail(AtLine(1, "no BibTeX entry found"));

    std::size_t regular = 0;
    for (const ScannedEntry& e : *scanned) {
        if (IsType(e, "comment") || IsType(e, "preamble") || IsType(e, "string")) continue;
        if (++regular > kMaxBibtexEntries) {
            return Fail(AtLine(e.line, "more than " + std::to_string(kMaxBibtexEntries) + " entries: at most " +
                                           std::to_string(kMaxBibtexEntries) + " in one file"));
        }
    }

    Result<PercentGuard> guard = PercentGuard::For(text);
    if (!guard) return Fail(std::move(guard.error()));
    std::vector<BibtexArticle> articles;
    articles.reserve(regular);
    Session session;
    std::size_t macro_bytes = 0;
    for (const ScannedEntry& e : *scanned) {
        if (IsType(e, "comment") || IsType(e, "preamble")) continue;
        if (Status bounded = BoundMacros(session, e, macro_bytes); !bounded) return Fail(std::move(bounded.error()));
        std::string entry_text(e.text);  // btparse wants it writable
        guard->Hide(entry_text);
        LineFeedsOnly(entry_text);
        bool ok = false;
        if (entry_begun) entry_begun(e.line);
        AstPtr entry = session.Parse(entry_text, e.macros, e.line, ok);
        if (!ok || !entry || Serious(session.Complaints())) return Fail(Refusal(session.Complaints(), e.line, *guard));
        if (bt_entry_metatype(entry.get()) != BTE_REGULAR) continue;  // a macro, now defined
        Result<BibtexArticle> article = Article(entry.get(), e.line, *guard);
        if (!article) return Fail(std::move(article.error()));
        articles.push_back(std::move(*article));
    }
    return articles;
}

}  // namespace tenvar::codec

// btparse reports every warning and error through its handler table, which
// points at this function by name: defined here, it takes the place of the
// library's own (which prints to standard error) for the whole process. The
// header offers no other way to keep the library quiet or to learn the line
// of an error. Complaints outside a parse are dropped, but for the library's
// own failures, after which it ends the process: those still say why.
extern "C" void print_error(bt_error* error) {
    if (error == nullptr) return;
    if (error->errclass >= BTERR_USAGEERR) {
        std::fprintf(stderr, "btparse: %s\n", error->message != nullptr ? error->message : "internal error");
    }
    if (tenvar::codec::current_complaints == nullptr) return;
    tenvar::codec::current_complaints->push_back(
        {error->errclass, error->line, error->message != nullptr ? std::string(error->message) : std::string()});
}

/*
 * Carries SQL from the callers to SQLite and rows back. A connection compiles text into
 * statements, either handed to the caller or kept in its cache; a statement is then bound,
 * stepped, read column by column and reset before its next use. Connections are opened without
 * SQLite's own mutex, so a connection and its statements must not be used by two threads at once.
 * Transactions are plain SQL run through the same connection.
 */
#include "emulator/SoundDatabase/Sqlite.h"

#include <sqlite3.h>

namespace emulator {

namespace {

// Statements a connection keeps prepared; past this the cache starts over.
constexpr std::size_t kMaxCachedStatements = 256;

}  // namespace

// A statement that is not owned is left for its owner to finalize; a moved-from one holds null and
// does nothing here.
SqliteStatement::~SqliteStatement() {
  if (statement_ && owned_) sqlite3_finalize(statement_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : statement_(other.statement_), owned_(other.owned_), done_(other.done_) {
  other.statement_ = nullptr;
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  // Without this check, self-assignment would finalize the handle and then keep using it.
  if (this != &other) {
    if (statement_ && owned_) sqlite3_finalize(statement_);
    statement_ = other.statement_;
    owned_ = other.owned_;
    done_ = other.done_;
    other.statement_ = nullptr;
  }
  return *this;
}

void SqliteStatement::BindInt(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }

void SqliteStatement::BindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away right after the
  // call.
  sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void SqliteStatement::BindBlob(int index, std::string_view bytes) {
  // A zero-length blob stays a blob (not NULL).
  static const char kEmpty = 0;
  // SQLite binds NULL when the data pointer is null, as it may be for an empty view; the address
  // of kEmpty avoids that, and with size 0 its byte is not read.
  sqlite3_bind_blob64(statement_, index, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

void SqliteStatement::BindNull(int index) { sqlite3_bind_null(statement_, index); }

void SqliteStatement::BindPointer(int index, void* pointer, const char* type) {
  // Nothing is copied and no destructor is given, so the object must outlive its binding. The
  // receiving function gets it only by asking for the same type string.
  sqlite3_bind_pointer(statement_, index, pointer, type, nullptr);
}

bool SqliteStatement::Step() {
  const int rc = sqlite3_step(statement_);
  // Both the end of the rows and an error return false; done_ is what separates them.
  done_ = rc == SQLITE_DONE;
  return rc == SQLITE_ROW;
}

bool SqliteStatement::Run() {
  while (Step()) {
  }
  const bool ok = done_;
  // Also drops the bindings, so parameters must be bound again before every Run.
  Reset();
  return ok;
}

void SqliteStatement::Reset() {
  sqlite3_reset(statement_);
  // sqlite3_reset keeps bound values; without this, a reused statement could run with a parameter
  // of its previous use.
  sqlite3_clear_bindings(statement_);
}

std::int64_t SqliteStatement::Int(int column) const { return sqlite3_column_int64(statement_, column); }

std::string SqliteStatement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  // Asked after sqlite3_column_text, which may convert the value to UTF-8, so that the size is
  // that of the converted text. Using it keeps embedded zero bytes.
  const int size = sqlite3_column_bytes(statement_, column);
  return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

// The view points into SQLite's memory and ends with the next Step, Reset or conversion of the
// column; copy it to keep it. NULL and a zero-length blob both give an empty view, and IsNull
// tells them apart.
std::string_view SqliteStatement::Bytes(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
}

bool SqliteStatement::IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

// ---------------------------------------------------------------------------

SqliteConnection::~SqliteConnection() { Close(); }

// Success is told by the return value, not by IsOpen(), since a failed open can keep its handle.
bool SqliteConnection::Open(const std::string& path, bool create) {
  Close();
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // Keep the handle for Error(); Close() releases it.
    return false;
  }
  sqlite3_extended_result_codes(db_, 1);
  return true;
}

bool SqliteConnection::OpenReadOnly(const std::string& path) {
  Close();
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    return false;
  }
  sqlite3_extended_result_codes(db_, 1);
  return true;
}

void SqliteConnection::Close() {
  // Cached statements are finalized before their connection closes. Those from Prepare may still
  // be alive: sqlite3_close_v2 puts off the real closing until they are finalized.
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool SqliteConnection::Execute(const char* sql) {
  return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

SqliteStatement SqliteConnection::Prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // The length is passed because a string_view need not end in a zero byte. Only the first
  // statement of the text is compiled.
  if (!db_ || sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    return SqliteStatement();
  }
  return SqliteStatement(statement);
}

// The exact SQL text is the key. Two callers with the same text share one statement, so the second
// call resets whatever the first was still reading.
SqliteStatement& SqliteConnection::Cached(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    if (cache_.size() >= kMaxCachedStatements) cache_.clear();
    sqlite3_stmt* statement = nullptr;
    if (db_) sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    it = cache_.emplace(sql, std::make_unique<SqliteStatement>(statement)).first;
  }
  SqliteStatement& statement = *it->second;
  // sqlite3_clear_bindings must not get a null handle, which is what a failed prepare leaves.
  if (statement.Valid()) statement.Reset();
  return statement;
}

std::int64_t SqliteConnection::LastInsertRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

int SqliteConnection::Changes() const { return db_ ? sqlite3_changes(db_) : 0; }

std::string SqliteConnection::Error() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

// ---------------------------------------------------------------------------

SqliteTransaction::SqliteTransaction(SqliteConnection& connection) : connection_(connection) {
  // IMMEDIATE asks for the write lock now, so a busy database shows in Begun() and not at a later
  // write. Inside an open transaction BEGIN fails, and the destructor then leaves the outer one
  // alone.
  begun_ = connection_.Execute("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
  if (begun_ && !done_) connection_.Execute("ROLLBACK");
}

bool SqliteTransaction::Commit() {
  if (!begun_ || done_) return false;
  // After a failed COMMIT done_ stays false, so the caller may try again, and otherwise the
  // destructor rolls back.
  if (!connection_.Execute("COMMIT")) return false;
  done_ = true;
  return true;
}

}  // namespace emulator

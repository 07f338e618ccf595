#pragma once
// A small RAII layer over SQLite's C API: a connection, prepared statements
// with bound parameters, and transactions that roll back unless committed.
// Values from outside always travel as bound parameters, never as SQL text.
//
// Errors: every call returns false (or an empty result) on failure and keeps
// SQLite's message for Connection::Error().
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace emulator {

class SqliteStatement {
 public:
  SqliteStatement() = default;
  explicit SqliteStatement(sqlite3_stmt* statement, bool owned = true) : statement_(statement), owned_(owned) {}
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool Valid() const { return statement_ != nullptr; }

  // Parameters count from 1.
  void BindInt(int index, std::int64_t value);
  void BindText(int index, std::string_view text);
  void BindBlob(int index, std::string_view bytes);
  void BindNull(int index);
  // A C++ object for a function of this connection (sqlite3_bind_pointer).
  void BindPointer(int index, void* pointer, const char* type);

  // One step: true while a row is there; Done() tells a clean end from an error.
  bool Step();
  bool Done() const { return done_; }
  // Runs a statement that returns no rows; true when it completed.
  bool Run();
  void Reset();

  std::int64_t Int(int column) const;
  std::string Text(int column) const;
  std::string_view Bytes(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3_stmt* statement_ = nullptr;
  bool owned_ = true;
  bool done_ = false;
};

class SqliteConnection {
 public:
  SqliteConnection() = default;
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Opens (and with `create` makes) the database file at `path`.
  bool Open(const std::string& path, bool create);
  // Opens the file only to read it: nothing of the file or its log is
  // written, and closing it neither merges nor removes the log.
  bool OpenReadOnly(const std::string& path);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }

  // Runs statements without parameters (schema, pragmas, transactions).
  bool Execute(const char* sql);
  // A new statement, owned by the caller.
  SqliteStatement Prepare(std::string_view sql);
  // A statement kept by the connection for reuse, reset and unbound; valid
  // until the connection closes. The cache is bounded.
  SqliteStatement& Cached(const std::string& sql);

  std::int64_t LastInsertRowId() const;
  int Changes() const;
  std::string Error() const;
  sqlite3* Handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> cache_;
};

// BEGIN IMMEDIATE on construction, ROLLBACK on destruction unless Commit()
// succeeded.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteConnection& connection);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  bool Begun() const { return begun_; }
  bool Commit();

 private:
  SqliteConnection& connection_;
  bool begun_ = false;
  bool done_ = false;
};

}  // namespace emulator

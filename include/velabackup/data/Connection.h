// The data-access layer: connections, recordsets and parameterised commands.
//
// The component speaks to databases only through these interfaces; a provider realises them for one
// engine and is chosen by the "Provider" value of the connection string (OpenConnection). Every failure
// is a vela::Error carrying a number, a source naming the provider, and the engine's own message.
//
// Ownership: a Recordset or Catalog borrows its Connection, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velabackup/Enums.h"
#include "velabackup/data/Types.h"
#include "velabackup/data/Value.h"

namespace vela::data {

class Catalog;
struct EngineObject;

// What a recordset knows of one of its fields.
struct FieldInfo {
  std::string name;
  int type = adEmpty;            // DataTypeEnum
  std::int64_t definedSize = 0;  // characters for texts, bytes for binaries, 0 when not applicable
  int precision = 0;
  int numericScale = 0;
};

// A rowset. The forward-only, read-only, server-side cursor streams rows from the engine one at a time;
// nothing beyond the current row is held. A client-side cursor (adUseClient) knows its RecordCount.
// The updatable cursor (adOpenDynamic / adOpenKeyset with adLockOptimistic) offers AddNew ... Update.
class Recordset {
 public:
  virtual ~Recordset() = default;

  virtual bool Eof() const = 0;
  virtual void MoveNext() = 0;
  // Rows in the rowset when the cursor knows them (client-side cursors); -1 otherwise.
  virtual std::int64_t RecordCount() const = 0;

  virtual std::size_t FieldCount() const = 0;
  virtual const FieldInfo& Field(std::size_t index) const = 0;
  // The current row's value of a field (of the pending row while an AddNew is in progress).
  virtual const Value& GetValue(std::size_t index) const = 0;
  // The current row's value of a field as the engine holds it, when that is not a form of the field's type
  // (another program's integer in a date column, a text in a number column): Integer, Double, Text or
  // Binary, which SetStoredValue stores back unchanged. Empty when GetValue gives the value in its
  // type's form, and on cursors that do not tell (client-side ones, engines with one type per column).
  virtual const Value& GetStoredValue(std::size_t index) const;

  // Field by name, without regard to case; an unknown name fails with kItemNotFound.
  std::size_t FieldIndex(std::string_view name) const;
  const Value& GetValue(std::string_view name) const { return GetValue(FieldIndex(name)); }

  // Orders the rows of a client-side rowset by the named field ("ORDINAL_POSITION").
  virtual void Sort(std::string_view fieldName) = 0;

  // Updatable cursors only; other cursors fail with kNotSupported.
  virtual void AddNew() = 0;
  virtual void SetValue(std::size_t index, const Value& value) = 0;
  // Sets a value to be stored in its own class (Integer, Double, Text or Binary, an empty Binary being no
  // NULL) without conversion to the field's type, where the engine keeps a class per value; other engines
  // take it as SetValue does.
  virtual void SetStoredValue(std::size_t index, const Value& value) { SetValue(index, value); }
  virtual void Update() = 0;
  virtual void CancelUpdate() = 0;
  virtual EditModeEnum EditMode() const = 0;

  // Releases the cursor; an updatable cursor makes its added rows durable here.
  virtual void Close() = 0;
};

// One parameter of a command.
struct Parameter {
  std::string name;
  int type = adVarWChar;
  int direction = adParamInput;
  std::int64_t size = 0;
  Value value;
  int precision = 0;
  int numericScale = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // The connection string as opened, never with its password.
  virtual std::string ConnectionString() const = 0;
  // The connection string as opened, its password included: for reaching the same database again with
  // the same login (a server's native backup tools). Never to be shown, written or logged.
  virtual std::string LoginConnectionString() const { return ConnectionString(); }
  // The provider's name, as given in the connection string ("Microsoft.Jet.OLEDB.4.0", "SQLOLEDB.1").
  virtual std::string Provider() const = 0;
  // The engine behind the provider and its version, as the engine gives them ("PostgreSQL 15.10",
  // "SQLite 3.46.1"); empty when the provider does not say.
  virtual std::string EngineVersion() const { return {}; }

  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;

  virtual int CommandTimeout() const = 0;
  virtual void SetCommandTimeout(int seconds) = 0;
  virtual CursorLocationEnum CursorLocation() const = 0;
  virtual void SetCursorLocation(CursorLocationEnum location) = 0;

  // Runs a statement that returns no rows.
  virtual void Execute(std::string_view sql) = 0;
  // Runs a statement with "?" placeholders bound, in order, to the parameters.
  virtual void Execute(std::string_view sql, std::span<const Parameter> parameters, bool prepared) = 0;

  virtual std::unique_ptr<Recordset> OpenRecordset(std::string_view sql, CursorTypeEnum cursorType,
                                                   LockTypeEnum lockType, CursorLocationEnum location) = 0;

  // The COLUMNS schema rowset restricted to one table: COLUMN_NAME, DESCRIPTION, NUMERIC_SCALE,
  // NUMERIC_PRECISION, CHARACTER_MAXIMUM_LENGTH, DATETIME_PRECISION, COLUMN_FLAGS, IS_NULLABLE,
  // COLUMN_HASDEFAULT, COLUMN_DEFAULT, ORDINAL_POSITION (Null where the engine has no value).
  virtual std::unique_ptr<Recordset> OpenSchemaColumns(std::string_view tableName) = 0;

  // A catalog bound to this connection.
  virtual std::unique_ptr<Catalog> OpenCatalog() = 0;

  // Writes a consistent copy of the whole database to a file (file databases only; others fail with
  // kNotSupported).
  virtual void SnapshotTo(const std::filesystem::path& file) = 0;

  // From BeginReadSnapshot to EndReadSnapshot every read of this connection sees the database as it stood
  // at one moment, whatever others write meanwhile, where the engine offers that (a server's read-only
  // transaction); other engines read as they always do. A connection already inside a transaction keeps
  // it as it is, and EndReadSnapshot leaves it open.
  virtual void BeginReadSnapshot() {}
  virtual void EndReadSnapshot() {}
  // Inside the read snapshot: another connection to the same database, with the same login, whose reads
  // see the database as this one's do until it is closed, so that several tables can be read at once.
  // nullptr where the engine cannot share the moment (or outside a snapshot): then one connection reads.
  virtual std::unique_ptr<Connection> OpenSnapshotReader() { return nullptr; }

  // One transaction around everything the connection does from BeginTrans to CommitTrans, where the engine
  // changes tables and objects transactionally (a server): a statement the engine refuses inside it undoes
  // only itself, as it would outside one, and a connection closed before CommitTrans leaves the database as
  // it was at BeginTrans. Other engines fail with kNotSupported.
  virtual void BeginTrans();
  virtual void CommitTrans();
};

// A command with parameters, in the manner of the automation Command object.
class Command {
 public:
  explicit Command(Connection& connection) : connection_(&connection) {}

  void SetCommandText(std::string text) { text_ = std::move(text); }
  const std::string& CommandText() const { return text_; }
  void SetPrepared(bool prepared) { prepared_ = prepared; }
  bool Prepared() const { return prepared_; }

  Parameter CreateParameter(std::string name, int type, int direction, std::int64_t size, Value value) const {
    return Parameter{std::move(name), type, direction, size, std::move(value), 0, 0};
  }
  std::vector<Parameter>& Parameters() { return parameters_; }

  void Execute() { connection_->Execute(text_, parameters_, prepared_); }

 private:
  Connection* connection_;
  std::string text_;
  bool prepared_ = false;
  std::vector<Parameter> parameters_;
};

// Opens a connection; the "Provider" value chooses the provider. An unknown provider fails with
// kComponentError.
std::unique_ptr<Connection> OpenConnection(std::string_view connectionString);

// Creates a new, empty database (the catalog's Create): a file database at "Data Source", protected
// with "Jet OLEDB:Database Password" when one is given.
void CreateDatabase(std::string_view connectionString);

// What only the engine behind a connection string knows. A provider that does not offer one of them
// fails with kNotSupported.

// Removes the database: a file database's file with its journal, write-ahead log and shared-memory files.
// A database that does not exist is no error.
void DropDatabase(std::string_view connectionString);
// Puts the engine's own copy of a database (a direct copy) in place of the database the connection string
// names. False when the copy could not be put there.
bool PlaceDirectCopy(const std::filesystem::path& copy, std::string_view connectionString);
// A restore builds its database aside and puts it in place only when it succeeds, so that a failed one leaves
// the target as it was. The connection string of a database that does not exist yet, beside the one
// `connectionString` names (a new file in the same folder, a new database on the same server), with the
// same login and password. It is marked as a restore's own until it is put in place or removed, so that
// RemoveLeftovers tells it from one a killed restore left.
std::string AsideConnectionString(std::string_view connectionString);
// Puts the database `aside` names in place of the one `connectionString` names, which it replaces whole; our
// own open connections to either are closed first. A file database is renamed over the target in one step,
// taking the target's mode (and its owner, where the process may set it); a target reached through a
// symbolic link is replaced at the file the link names, and the link stays.
void PutDatabaseInPlace(std::string_view aside, std::string_view connectionString);
// The connection string that reaches the server's maintenance database (to create and drop databases).
std::string MaintenanceConnectionString(std::string_view connectionString);
// Whether a name is one of the engine's own objects, which a backup passes over ("MSys...", "sqlite_...").
bool IsSystemObjectName(std::string_view providerName, std::string_view name);
// The connection string without any item that holds a password, under whatever key a provider reads one.
std::string RemovePasswords(std::string_view connectionString);
// The keys of a connection string that its provider neither reads nor accepts (a misspelt key, one of
// another provider), and the keys it takes, for a warning. A key that holds a password the provider would
// not apply ("Password" for a file database) fails with kInvalidArgument naming it and the provider's own
// password key; an unknown provider fails as OpenConnection does. OpenConnection checks the same.
struct ConnectionKeys {
  std::vector<std::string> unread, known;
};
ConnectionKeys CheckConnectionKeys(std::string_view connectionString);
// A column's type with the sizes a backup document gives it (nullopt where it gives none).
struct ColumnSizes {
  int type = 0;
  std::optional<std::int64_t> size, precision, scale;
};
// What keeps the engine from making such a column as it is: a precision or length beyond its limits, a
// scale beyond the precision, a size below zero ("precision 2000 (...)"); empty when it can make it.
std::string ColumnSizeFault(DataProvider engine, const ColumnSizes& column);
// The same for every engine of this build: empty when one of them can make the column.
std::string ColumnSizeFaultEverywhere(const ColumnSizes& column);
// Whether the database the connection string names exists and is protected with a password (a file
// database that is encrypted); false for a provider that cannot tell.
bool IsProtectedDatabase(std::string_view connectionString);
// What a restore needs to know of the database a connection string names before it builds one: whether it
// exists, whether the login may create databases, and whether the login owns it (or belongs to the role
// that does). A provider that cannot tell says the database is missing and may be created.
struct DatabaseRights {
  bool exists = false;
  bool mayCreate = true;
  bool owns = false;
};
DatabaseRights ReadDatabaseRights(std::string_view connectionString);
// Removes what restores of this target left behind that is marked as theirs and whose maker is no longer
// running (a file beside the target built aside, with its journal); one description per thing removed, for
// people. Empty when nothing was left, and for a provider that leaves nothing behind.
std::vector<std::string> RemoveLeftovers(std::string_view connectionString);
// The engine a provider serves; dpUnknown for a provider this build does not know.
DataProvider ProviderEngine(std::string_view providerName);

// The connection string a provider's short form of a connection names (a server's
// "postgresql://user:password@host:port/database" URL); nullopt when no provider reads the text as its
// short form. A short form that cannot be read, or that says what a connection string cannot, fails with
// kInvalidArgument saying why.
std::optional<std::string> ConnectionStringFromShortForm(std::string_view text);
// Whether a server name ("Data Source") is a folder of an engine's local sockets ("/run/postgresql",
// optionally with ",port"), which is on this computer by its nature.
bool IsLocalSocketFolder(std::string_view server);

// What the first bytes and the size of the engine's own copy of a database (a direct copy) say of it,
// without opening it.
struct DirectCopyCheck {
  enum class Verdict {
    kSound,    // the engine's header, in the clear
    kOpaque,   // no header to read (an encrypted copy): only the archive's checksum vouches for it
    kDamaged,  // no copy of this engine
  };
  Verdict verdict = Verdict::kSound;
  std::string why;  // for kOpaque and kDamaged: what the bytes say, as a report shows it
};
// How many first bytes of a direct copy the engine's check reads; 0 when its provider has no check.
std::size_t DirectCopyHeaderBytes(DataProvider engine);
// Checks a direct copy from its first DirectCopyHeaderBytes bytes (fewer when it is shorter) and its
// size. A provider without a check fails with kNotSupported.
DirectCopyCheck CheckDirectCopy(DataProvider engine, std::string_view start, std::uint64_t size);
// Checks every page of a direct copy unpacked into a file, with `password` for an encrypted one: kSound, or
// kDamaged saying what the engine found, or kOpaque for an encrypted copy without a password. kSound for a
// provider without such a check.
DirectCopyCheck CheckDirectCopyPages(DataProvider engine, const std::filesystem::path& copy,
                                     std::string_view password);

// An object of a database that holds code the engine runs: its kind, in the engine's words made lower case
// ("function", "trigger", "materialized view", "index" over an expression), and its name as the copy
// gives it (with its schema, a function with its arguments).
struct CodeObject {
  std::string kind;
  std::string name;
};
// The objects holding code in the engine's own copy of a database (a direct copy), read without a
// database: what a restore of it would make, and run where an object is filled or built. A provider
// without such a listing fails with kNotSupported; a copy the engine's tools cannot read fails with
// kCommandError.
std::vector<CodeObject> ListDirectCopyCode(DataProvider engine, const std::filesystem::path& copy);

// Why an engine object a backup carries for the provider `providerName` cannot be made from its SQL, or ""
// when it can: the one statement of the form its kind allows, doing nothing else. Needs no database. A
// provider that makes no engine objects gives the reason for any object.
std::string CheckEngineObject(std::string_view providerName, const EngineObject& object);

// The SQL of the provider's engine object for a table (kind "table") without its foreign keys to the
// tables `leftOut` names; nullopt where the provider cannot say the table so.
std::optional<std::string> TableWithoutKeysTo(std::string_view providerName, const EngineObject& table,
                                              const std::function<bool(std::string_view name)>& leftOut);

}  // namespace vela::data

/*
 * Turns a CSV file into one all-text table in an in-memory SQLite database. A reader thread parses
 * the file with libcsv, checks each record and sends batches through a bounded channel, while the
 * calling thread creates the table from the header and inserts the rows. Whatever goes wrong, the
 * reader must be able to finish: the caller keeps emptying the channel until reading is over,
 * joins the thread and only then decides which error to return. The table's name is derived from
 * the path alone.
 */
#include "db/sqlite/csv_import.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <csv.h>
#include <glib.h>

#include "db/cell_text.hpp"

namespace dovra::db {

namespace {

// The last component of a path, as a path library names it: "." components
// and empty ones (doubled or trailing "/") do not count, and ".." has none.
std::optional<std::string_view> file_name(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t i = 0;
  // With "/data/./sales.csv/" the components are empty, "data", ".", "sales.csv" and empty, so
  // "sales.csv" is kept. The bound includes path.size() because i may stand there after a trailing
  // slash; substr then gives an empty view.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    if (!c.empty() && c != ".") last = c;
    i = j + 1;
  }
  // Only a final ".." counts: "a/.." has no name, while "a/../b.csv" gives "b.csv".
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// Cuts at the last dot only: "sales.2024.csv" gives "sales.2024". A name whose only dot comes
// first, like ".csv", is kept whole.
std::string_view file_stem(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Each replaced character gets its own underscore, so "a--b" becomes "a__b" and different stems
// can give the same name.
std::string replace_non_alphanumeric(std::string_view stem) {
  // GRegex (PCRE2) knows Unicode's Alphabetic property, which takes in the
  // vowel signs of Indic scripts and other marks that letter categories miss.
  static GRegex* const regex =
      g_regex_new("[^\\p{Alphabetic}\\p{N}]", G_REGEX_OPTIMIZE, GRegexMatchFlags(0), nullptr);
  // GRegex needs valid UTF-8, and a path may hold any bytes. Invalid ones become U+FFFD here,
  // which the pattern then turns into "_".
  gchar* valid = g_utf8_make_valid(stem.data(), static_cast<gssize>(stem.size()));
  gchar* out = g_regex_replace_literal(regex, valid, -1, 0, "_", GRegexMatchFlags(0), nullptr);
  std::string s = out != nullptr ? out : "";
  g_free(out);
  g_free(valid);
  return s;
}

// A batch is sent when either limit is reached: records of 1 KiB fill the byte limit after 1024 of
// them, long before 4096.
constexpr std::size_t kBatchRecords = 4096;
constexpr std::size_t kBatchBytes = 1 << 20;
constexpr std::size_t kMaxQueuedBatches = 8;

// Records travel from the reader in batches: the field bytes back to back
// and where each field ends. Every record has the header's field count.
struct Batch {
  // For the records (ab, c) and (empty, de), data is "abcde", ends is 2, 3, 3, 5 and records is 2.
  std::string data;
  std::vector<std::size_t> ends;
  std::size_t records = 0;
};

// Between the reader thread and the loading thread. Bounded, so a large
// file is never held whole in memory.
class Channel {
 public:
  void set_header(std::vector<std::string> header) {
    std::lock_guard lock(mutex_);
    header_ = std::move(header);
    header_ready_ = true;
    cv_.notify_all();
  }
  // Blocks while eight batches wait, so somebody must go on popping until the reader has finished,
  // or the reader never ends.
  void push(Batch&& b) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return batches_.size() < kMaxQueuedBatches; });
    batches_.push_back(std::move(b));
    cv_.notify_all();
  }
  // Ends the reading; an error wins over everything the loader saw.
  void finish(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    if (error && !error_) error_ = std::move(error);
    done_ = true;
    // Wakes wait_header even if no header was ever read.
    header_ready_ = true;
    cv_.notify_all();
  }
  // The header, or nothing when the reading ended before one was read.
  std::optional<std::vector<std::string>> wait_header() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return header_ready_; });
    // The error is tested first, so one that came soon after a good header also gives nothing
    // here, and no table is built in vain.
    if (error_) return std::nullopt;
    return header_;
  }
  std::optional<Batch> pop() {
    std::unique_lock lock(mutex_);
    // Batches still queued when the reading ends are handed out first; only an empty queue with
    // done_ set ends the loop of the caller.
    cv_.wait(lock, [&] { return !batches_.empty() || done_; });
    if (batches_.empty()) return std::nullopt;
    Batch b = std::move(batches_.front());
    batches_.pop_front();
    cv_.notify_all();
    return b;
  }
  std::optional<std::string> error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  // Guards every field below. One condition variable serves the waits for header, room and
  // batches, hence notify_all throughout.
  std::mutex mutex_;
  std::condition_variable cv_;
  bool header_ready_ = false;
  std::vector<std::string> header_;
  std::deque<Batch> batches_;
  bool done_ = false;
  std::optional<std::string> error_;
};

// What the libcsv callbacks share through their void pointer. Once error is set, they ignore
// whatever else the parser delivers.
struct ReaderState {
  Channel& channel;
  Batch batch;
  std::size_t fields = 0;  // of the record being read
  bool header_done = false;
  std::size_t columns = 0;
  // Counts from 1 after the header, for the error messages.
  std::uint64_t data_row = 0;
  std::optional<std::string> error;
};

// The view points into the batch and holds only while its data is unchanged. A field starts where
// the one before it ended, so equal ends mean an empty field.
std::string_view field_of(const Batch& b, std::size_t k) {
  std::size_t begin = k == 0 ? 0 : b.ends[k - 1];
  return std::string_view(b.data).substr(begin, b.ends[k] - begin);
}

void on_field(void* s, std::size_t len, void* data) {
  auto& st = *static_cast<ReaderState*>(data);
  if (st.error) return;
  // A null field adds no bytes but still gets an end, so it counts as empty text.
  if (s != nullptr) st.batch.data.append(static_cast<const char*>(s), len);
  st.batch.ends.push_back(st.batch.data.size());
  ++st.fields;
}

void on_record(int, void* data) {
  auto& st = *static_cast<ReaderState*>(data);
  if (st.error) return;
  const std::size_t fields = st.fields;
  st.fields = 0;
  // The record's fields are the last ones in ends: after three whole records of two columns, the
  // fourth starts at 8 - 2 = 6.
  const std::size_t first = st.batch.ends.size() - fields;
  if (!st.header_done) {
    std::vector<std::string> header;
    for (std::size_t k = 0; k < fields; ++k) {
      auto f = field_of(st.batch, first + k);
      if (!is_valid_utf8(f)) {
        st.error = "CSV header error: invalid UTF-8 in field " + std::to_string(k + 1);
        return;
      }
      header.emplace_back(f);
    }
    // Drops the header's fields, so that the first data record starts at field 0 of its batch, as
    // load expects.
    st.batch = Batch{};
    st.columns = header.size();
    st.header_done = true;
    st.channel.set_header(std::move(header));
    return;
  }
  ++st.data_row;
  // load walks a batch with one running index, so a record with a missing or extra field would
  // shift every value after it.
  if (fields != st.columns) {
    st.error = "CSV row error: data row " + std::to_string(st.data_row) + " has " +
               std::to_string(fields) + " fields, but the header row has " +
               std::to_string(st.columns);
    return;
  }
  for (std::size_t k = 0; k < fields; ++k) {
    if (!is_valid_utf8(field_of(st.batch, first + k))) {
      st.error = "CSV row error: invalid UTF-8 in field " + std::to_string(k + 1) +
                 " of data row " + std::to_string(st.data_row);
      return;
    }
  }
  ++st.batch.records;
  // Checked only after a whole record, so no record is split between batches; the last one may
  // carry data past the limit, for which the quarter of extra room is reserved.
  if (st.batch.records >= kBatchRecords || st.batch.data.size() >= kBatchBytes) {
    st.channel.push(std::move(st.batch));
    st.batch = Batch{};
    st.batch.data.reserve(kBatchBytes + kBatchBytes / 4);
    st.batch.ends.reserve(kBatchRecords * st.columns);
  }
}

// Fields are taken exactly as written: no blanks are trimmed.
int never_space(unsigned char) {
  return 0;
}

std::string os_error(int e) {
  return std::string(g_strerror(e)) + " (os error " + std::to_string(e) + ")";
}

void read_csv(const std::string& path, Channel& channel) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    channel.finish("Cannot open CSV file: " + os_error(errno));
    return;
  }
  csv_parser p;
  // Without options libcsv skips blank lines, so they are neither counted as data rows nor refused
  // for their field count.
  csv_init(&p, 0);
  // By default libcsv strips spaces and tabs around unquoted fields.
  csv_set_space_func(&p, never_space);
  ReaderState st{channel, {}, 0, false, 0, 0, std::nullopt};
  std::vector<char> buf(1 << 20);
  bool first = true;
  for (;;) {
    std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n == 0) {
      if (std::ferror(f))
        st.error = std::string(st.header_done ? "CSV row error: " : "CSV header error: ") +
                   os_error(errno);
      break;
    }
    const char* data = buf.data();
    // A UTF-8 byte order mark would otherwise become part of the first column's name. Only the
    // start of the file is looked at; the same bytes later are data.
    if (first && n >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
      data += 3;
      n -= 3;
    }
    first = false;
    // A short count means the parser itself failed. An error already set by a callback is kept.
    if (csv_parse(&p, data, n, on_field, on_record, &st) != n && !st.error)
      st.error = std::string(st.header_done ? "CSV row error: " : "CSV header error: ") +
                 csv_strerror(csv_error(&p));
    if (st.error) break;
  }
  std::fclose(f);
  // Delivers a last record that has no line break after it, so it must run before the remaining
  // batch is pushed.
  if (!st.error) csv_fini(&p, on_field, on_record, &st);
  csv_free(&p);
  // Of 5000 short records, 4096 went out in on_record and the other 904 go here.
  if (!st.error && st.batch.records > 0) channel.push(std::move(st.batch));
  // A file without any record gives an empty header, which the caller reports as having no
  // columns.
  if (!st.header_done && !st.error) channel.set_header({});
  channel.finish(std::move(st.error));
}

std::string quote_identifier(std::string_view name) {
  std::string s = "\"";
  for (char c : name) {
    if (c == '"') s += '"';
    s += c;
  }
  s += '"';
  return s;
}

// Builds the table and inserts every batch; after a failure it only drains
// the channel, so that the reader can finish and report its own error, which
// comes first.
std::optional<std::string> load(SqlitePool& pool, const std::string& table,
                                const std::vector<std::string>& header, Channel& channel) {
  auto lease = pool.acquire();
  if (!lease) return "Failed to create in-memory SQLite: " + lease.error();
  sqlite3* db = (*lease)->get();
  std::string columns;
  for (const auto& h : header) {
    if (!columns.empty()) columns += ", ";
    columns += quote_identifier(h) + " TEXT";
  }
  std::string create = "CREATE TABLE " + quote_identifier(table) + " (" + columns + ")";
  if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::string("Failed to create table: ") + sqlite3_errmsg(db);
  std::string insert = "INSERT INTO " + quote_identifier(table) + " VALUES (";
  // Three columns give VALUES (?, ?, ?).
  for (std::size_t i = 0; i < header.size(); ++i) insert += i == 0 ? "?" : ", ?";
  insert += ")";
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::string("Failed to insert CSV row: ") + sqlite3_errmsg(db);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, insert.c_str(), -1, &raw, nullptr) != SQLITE_OK)
    return std::string("Failed to insert CSV row: ") + sqlite3_errmsg(db);
  SqliteStmtPtr st(raw);
  const std::size_t n = header.size();
  while (auto batch = channel.pop()) {
    std::size_t k = 0;
    for (std::size_t r = 0; r < batch->records; ++r) {
      for (std::size_t c = 0; c < n; ++c, ++k) {
        auto f = field_of(*batch, k);
        // SQLITE_STATIC makes SQLite read the bytes in place, without a copy: the batch outlives
        // the step, and every parameter is bound anew before the next one. Parameters count from
        // 1.
        sqlite3_bind_text(st.get(), static_cast<int>(c + 1), f.data(), static_cast<int>(f.size()),
                          SQLITE_STATIC);
      }
      if (sqlite3_step(st.get()) != SQLITE_DONE)
        return std::string("Failed to insert CSV row: ") + sqlite3_errmsg(db);
      // A statement that has been stepped must be reset before it can be bound again.
      sqlite3_reset(st.get());
    }
  }
  st.reset();
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::string("Failed to insert CSV row: ") + sqlite3_errmsg(db);
  return std::nullopt;
}

}  // namespace

// "/tmp/Q1 sales.csv" gives "Q1_sales", and ".." gives "data".
std::string csv_table_name_for_path(std::string_view path) {
  auto name = file_name(path);
  if (!name) return "data";
  std::string s = replace_non_alphanumeric(file_stem(*name));
  return s.empty() ? "data" : s;
}

std::string csv_table_name(const models::ConnectionConfig& config) {
  if (!config.filename) return "data";
  return csv_table_name_for_path(*config.filename);
}

Result<std::shared_ptr<SqlitePool>> load_csv_into_sqlite(const std::string& path) {
  const std::string table = csv_table_name_for_path(path);
  Channel channel;
  std::thread reader;
  try {
    // The channel is captured by reference, so the thread must be joined before this function
    // returns; the path is copied.
    reader = std::thread([&channel, path] {
      try {
        read_csv(path, channel);
      } catch (const std::exception& e) {
        // An exception leaving a thread ends the program, and without finish the caller would wait
        // for the header forever.
        channel.finish(std::string("Thread join error: ") + e.what());
      }
    });
  } catch (const std::exception& e) {
    return err(std::string("Thread join error: ") + e.what());
  }
  // The reader always runs to the end of the file or its first error, and
  // is joined on every path below.
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joiner{reader};

  auto header = channel.wait_header();
  if (!header) {
    reader.join();
    // wait_header gives nothing only when an error is set, so there is one to read.
    return err(*channel.error());
  }
  if (header->empty()) {
    reader.join();
    return err("CSV file has no columns");
  }

  // Kept rather than returned at once, as the reader may be blocked in push.
  std::optional<std::string> load_error;
  std::shared_ptr<SqlitePool> pool;
  if (auto opened = sqlite_open_pool(SqliteLocation::private_memory(), PoolSettings::kept(1))) {
    pool = std::move(*opened);
    load_error = load(*pool, table, *header, channel);
  } else {
    load_error = "Failed to create in-memory SQLite: " + opened.error();
  }
  // After a successful load this ends at once; after a failed one it throws the remaining batches
  // away until the reader is done.
  while (channel.pop()) {
  }
  reader.join();
  // If record 5000 is bad, load may already have committed the good batches before it. The call
  // still fails, and the partly filled database goes with the local pool.
  if (auto e = channel.error()) return err(std::move(*e));
  if (load_error) return err(std::move(*load_error));
  return pool;
}

}  // namespace dovra::db

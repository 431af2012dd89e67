/* The raw-library reference of bench/compare: what reading and writing library files costs with
 * nothing but libsqlcipher in the way.
 *
 *   sqlcipher_reference read KEYHEX FILE...       reads every row of every file's colors table
 *   sqlcipher_reference insert KEYHEX FILE ROWS   inserts the rows of ROWS into a new file in one
 *                                                 transaction; a line per row: id, name, type
 *                                                 and data, separated by tabs
 *   sqlcipher_reference append KEYHEX FILE ROWS   the same into the colors table of an existing
 *                                                 file, waiting for other writers of it
 *
 * Prints the seconds the work took (opening included for "read", the transaction alone for
 * "insert") and, for "read", the rows and bytes seen. Built by bench/compare, not by CMake. */
#include <sqlcipher/sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    exit(1);
  }
}

static sqlite3* Open(const char* file, const char* key_hex) {
  sqlite3* db = NULL;
  Check(sqlite3_open(file, &db), db, file);
  char pragma[200];
  snprintf(pragma, sizeof pragma, "PRAGMA key = \"x'%s'\"", key_hex);
  Check(sqlite3_exec(db, pragma, NULL, NULL, NULL), db, "key");
  return db;
}

static int Read(const char* key_hex, int count, char** files) {
  double start = Now();
  long rows = 0, bytes = 0;
  for (int i = 0; i < count; ++i) {
    sqlite3* db = Open(files[i], key_hex);
    sqlite3_stmt* select = NULL;
    Check(sqlite3_prepare_v2(db, "select * from colors", -1, &select, NULL), db, "select");
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(select); ++c) {
        const unsigned char* text = sqlite3_column_text(select, c);
        if (text) bytes += (long)strlen((const char*)text);
      }
      ++rows;
    }
    Check(rc, db, "step");
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
  printf("%.6f %ld %ld\n", Now() - start, rows, bytes);
  return 0;
}

static int Insert(const char* key_hex, const char* file, const char* rows_file, int append) {
  FILE* in = fopen(rows_file, "r");
  if (!in) {
    perror(rows_file);
    return 1;
  }
  sqlite3* db = Open(file, key_hex);
  sqlite3_busy_timeout(db, 600000);
  /* The library file's own commit setting, so both sides sync alike. */
  Check(sqlite3_exec(db,
                     append ? "pragma synchronous = EXTRA"
                            : "pragma synchronous = EXTRA;"
                              "create table version (vers integer); insert into version values (1);"
                              "create table colors (rowid integer primary key, id text, name text, "
                              "data text, type integer)",
                     NULL, NULL, NULL),
        db, "create");
  sqlite3_stmt* insert = NULL;
  Check(sqlite3_prepare_v2(db, "insert into colors (id, name, type, data) values (?, ?, ?, ?)", -1,
                           &insert, NULL),
        db, "insert");
  char* line = NULL;
  size_t capacity = 0;
  ssize_t length;
  long n = 0;
  double start = Now();
  Check(sqlite3_exec(db, append ? "begin immediate" : "begin", NULL, NULL, NULL), db, "begin");
  while ((length = getline(&line, &capacity, in)) > 0) {
    if (line[length - 1] == '\n') line[--length] = '\0';
    /* id, name, type, data: only the data may hold a tab (names and ids never do). */
    char* fields[4] = {line, NULL, NULL, NULL};
    int f = 1;
    for (; f < 4; ++f) {
      char* tab = strchr(fields[f - 1], '\t');
      if (!tab) break;
      *tab = '\0';
      fields[f] = tab + 1;
    }
    if (f < 4) continue;
    sqlite3_bind_text(insert, 1, fields[0], -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, fields[1], -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, atoi(fields[2]));
    sqlite3_bind_text(insert, 4, fields[3], -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(insert), db, "step");
    sqlite3_reset(insert);
    ++n;
  }
  Check(sqlite3_exec(db, "commit", NULL, NULL, NULL), db, "commit");
  printf("%.6f %ld\n", Now() - start, n);
  free(line);
  fclose(in);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 4 && strcmp(argv[1], "read") == 0) return Read(argv[2], argc - 3, argv + 3);
  if (argc == 5 && strcmp(argv[1], "insert") == 0) return Insert(argv[2], argv[3], argv[4], 0);
  if (argc == 5 && strcmp(argv[1], "append") == 0) return Insert(argv[2], argv[3], argv[4], 1);
  fprintf(stderr, "usage: %s read KEYHEX FILE... | insert|append KEYHEX FILE ROWS\n", argv[0]);
  return 2;
}

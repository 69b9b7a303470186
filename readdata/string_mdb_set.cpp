#include "readdata/string_mdb_set.h"

#include <cstdio>
#include <cstring>

#include "base/exception.h"

namespace {

// The component name that the failure messages have always carried.
constexpr const char* kSource = "readdata/ReadNameFilter";

[[noreturn]] void mdbFail(int line, const char* call, int rc) {
  std::fprintf(stderr, "%s:%d: %s: %s\n", kSource, line, call, mdb_strerror(rc));
  throw RuntimeError("mdb failed");
}

MDB_val keyOf(const char* name) { return MDB_val{std::strlen(name), const_cast<char*>(name)}; }

}  // namespace

// The call text names the call as written, so a report points at it.
#define QV_MDB_CALL(text, expr)                     \
  do {                                              \
    const int qvRc = (expr);                        \
    if (qvRc != 0) mdbFail(__LINE__, text, qvRc);   \
  } while (0)

StringMdbSet::StringMdbSet(const std::string& fileName, const std::string& mode, size_t mapSize)
    : fileName_(fileName), mode_(mode), mapSize_(mapSize) {
  open();
}

StringMdbSet::~StringMdbSet() { close(); }

void StringMdbSet::open() {
  const bool readOnly = mode_ == "r";
  const unsigned flag = readOnly ? MDB_RDONLY : (mode_ == "w" ? MDB_WRITEMAP : 0);
  MDB_env* env = nullptr;
  QV_MDB_CALL("mdb_env_create(&env)", mdb_env_create(&env));
  // Until the set owns it, a failure must not leave the environment behind.
  auto check = [&env](int line, const char* text, int rc) {
    if (rc == 0) return;
    mdb_env_close(env);
    mdbFail(line, text, rc);
  };
  check(__LINE__, "mdb_env_set_maxreaders(env, 256+1)", mdb_env_set_maxreaders(env, 256 + 1));
  if (mode_ == "w")
    check(__LINE__, "mdb_env_set_mapsize(env, map_size)", mdb_env_set_mapsize(env, mapSize_));
  check(__LINE__, "mdb_env_set_maxdbs(env, 4)", mdb_env_set_maxdbs(env, 4));
  check(__LINE__, "mdb_env_open(env, filename.c_str(), MDB_NOSYNC|flag|MDB_NOSUBDIR|MDB_NOLOCK, 0664)",
        mdb_env_open(env, fileName_.c_str(), MDB_NOSYNC | flag | MDB_NOSUBDIR | MDB_NOLOCK, 0664));
  MDB_txn* txn = nullptr;
  check(__LINE__, "mdb_txn_begin(env, NULL, (rw_mode == \"r\") ? MDB_RDONLY : 0, &txn)",
        mdb_txn_begin(env, nullptr, readOnly ? MDB_RDONLY : 0, &txn));
  MDB_dbi dbi = 0;
  const int rc = mdb_dbi_open(txn, nullptr, readOnly ? 0 : MDB_CREATE, &dbi);
  if (rc != 0) mdb_txn_abort(txn);
  check(__LINE__, "mdb_dbi_open(txn, NULL, (rw_mode == \"r\") ? 0 : MDB_CREATE, &dbi)", rc);
  check(__LINE__, "mdb_txn_commit(txn)", mdb_txn_commit(txn));
  env_ = env;
  dbi_ = dbi;
}

void StringMdbSet::close() {
  if (!env_) return;
  mdb_dbi_close(env_, dbi_);
  mdb_env_close(env_);
  env_ = nullptr;
}

size_t StringMdbSet::mapSize() {
  MDB_envinfo info;
  QV_MDB_CALL("mdb_env_info(env, &info)", mdb_env_info(env_, &info));
  return info.me_mapsize;
}

void StringMdbSet::grow() {
  const size_t before = mapSize();
  mapSize_ = before * 2;
  close();
  open();
  // Only mode "w" sets the map size; elsewhere doubling cannot help and
  // retrying would never end.
  if (mapSize() <= before) mdbFail(__LINE__, "mdb_env_set_mapsize(env, map_size)", MDB_MAP_FULL);
}

bool StringMdbSet::contains(const char* name) {
  MDB_txn* txn = nullptr;
  QV_MDB_CALL("mdb_txn_begin(env, NULL, MDB_RDONLY, &txn)", mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn));
  MDB_val key = keyOf(name);
  MDB_val data;
  const int rc = mdb_get(txn, dbi_, &key, &data);
  QV_MDB_CALL("mdb_txn_commit(txn)", mdb_txn_commit(txn));
  return rc == 0;
}

size_t StringMdbSet::size() {
  MDB_txn* txn = nullptr;
  QV_MDB_CALL("mdb_txn_begin(env, NULL, MDB_RDONLY, &txn)", mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn));
  MDB_stat mst;
  const int rc = mdb_stat(txn, dbi_, &mst);
  if (rc != 0) mdb_txn_abort(txn);
  QV_MDB_CALL("mdb_stat(txn, dbi, &mst)", rc);
  QV_MDB_CALL("mdb_txn_commit(txn)", mdb_txn_commit(txn));
  return mst.ms_entries;
}

bool StringMdbSet::add(const char* name) {
  putAll(&name, 1);
  return true;
}

void StringMdbSet::addList(const std::vector<std::string>& names) {
  std::vector<const char*> pointers;
  pointers.reserve(names.size());
  for (const std::string& name : names) pointers.push_back(name.c_str());
  putAll(pointers.data(), pointers.size());
}

void StringMdbSet::putAll(const char* const* names, size_t count) {
  for (;;) {
    MDB_txn* txn = nullptr;
    QV_MDB_CALL("mdb_txn_begin(env, NULL, 0, &txn)", mdb_txn_begin(env_, nullptr, 0, &txn));
    int rc = 0;
    for (size_t i = 0; i < count; ++i) {
      MDB_val key = keyOf(names[i]);
      MDB_val data{0, nullptr};
      rc = mdb_put(txn, dbi_, &key, &data, MDB_NODUPDATA);
      // The name is already there: nothing to store.
      if (rc == MDB_KEYEXIST) rc = 0;
      if (rc != 0) break;
    }
    if (rc == MDB_MAP_FULL) {
      mdb_txn_abort(txn);
      grow();
      continue;
    }
    // A name LMDB refuses (empty, or longer than its key limit) is an error,
    // not a silent gap in the set.
    if (rc != 0) {
      mdb_txn_abort(txn);
      mdbFail(__LINE__, "mdb_put(txn, dbi, &k, &d, MDB_NODUPDATA)", rc);
    }
    rc = mdb_txn_commit(txn);
    if (rc == MDB_MAP_FULL) {
      grow();
      continue;
    }
    QV_MDB_CALL("mdb_txn_commit(txn)", rc);
    return;
  }
}

int StringMdbSet::remove(const char* name) {
  MDB_txn* txn = nullptr;
  QV_MDB_CALL("mdb_txn_begin(env, NULL, 0, &txn)", mdb_txn_begin(env_, nullptr, 0, &txn));
  MDB_val key = keyOf(name);
  const int rc = mdb_del(txn, dbi_, &key, nullptr);
  if (rc == MDB_NOTFOUND) {
    mdb_txn_abort(txn);
    return -1;
  }
  if (rc != 0) {
    mdb_txn_abort(txn);
    mdbFail(__LINE__, "mdb_del(txn, dbi, &k, NULL)", rc);
  }
  QV_MDB_CALL("mdb_txn_commit(txn)", mdb_txn_commit(txn));
  return 0;
}

// SPDX-License-Identifier: MIT
// Real clients: libraries from the system whose allocators are routed through a library type
// of workloads.h (Alloc, Realloc, Free), each running a workload of its own kind. Every
// client also states its own accounting of what it holds, so that a run which leaves the
// client's state alive can be checked against the tracker's leak report.
#ifndef KAVRA_BENCH_CLIENTS_H
#define KAVRA_BENCH_CLIENTS_H

#include <lua5.4/lauxlib.h>
#include <lua5.4/lua.h>
#include <lua5.4/lualib.h>
#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "workloads.h"

namespace bench {

// What a client says it holds: its live blocks (-1 when it does not count them) and their
// bytes as the tracker records them.
struct Accounting {
    long nBlocks = -1;
    int64_t cbBytes = 0;
};

// ---- SQLite: an in-memory database, its page cache and statements on the routed heap ----

// SQLite asks each block's size back, so every block carries it in a word of its own ahead
// of the bytes SQLite sees; the tracker records the request with that word.
template <class L> struct SqliteHeap {
    enum { kHeader = 8 };
    static void* Malloc(int n)
    {
        auto* p = static_cast<int64_t*>(L::Alloc(n + kHeader));
        if (p == nullptr)
            return nullptr;
        p[0] = n;
        return p + 1;
    }
    static void Free(void* pv)
    {
        if (pv != nullptr)
            L::Free(static_cast<int64_t*>(pv) - 1);
    }
    static void* Realloc(void* pv, int n)
    {
        auto* p = static_cast<int64_t*>(L::Realloc(static_cast<int64_t*>(pv) - 1, n + kHeader));
        if (p == nullptr)
            return nullptr;
        p[0] = n;
        return p + 1;
    }
    static int Size(void* pv) { return pv == nullptr ? 0 : static_cast<int>(static_cast<int64_t*>(pv)[-1]); }
    static int Roundup(int n) { return (n + 7) & ~7; }
    static int Init(void*) { return SQLITE_OK; }
    static void Shutdown(void*) {}

    // Must run before anything else in the process uses SQLite.
    static bool Install()
    {
        static sqlite3_mem_methods s_methods = {Malloc, Free, Realloc, Size, Roundup, Init, Shutdown, nullptr};
        sqlite3_shutdown();
        return sqlite3_config(SQLITE_CONFIG_MALLOC, &s_methods) == SQLITE_OK &&
               sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1) == SQLITE_OK && sqlite3_initialize() == SQLITE_OK;
    }
};

// An order book: rows inserted in transactions, point lookups prepared afresh each time (as
// an application that builds its queries does), range scans, sorts, grouped sums, updates
// that grow rows, and deletes. Returns the open database; the caller closes it.
inline sqlite3* SqliteWorkload(int nRows, uint64_t seed)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK)
        return db;
    sqlite3_exec(db,
                 "CREATE TABLE orders(id INTEGER PRIMARY KEY, customer TEXT, item TEXT, qty INTEGER, note TEXT);"
                 "CREATE INDEX orders_customer ON orders(customer);"
                 "CREATE INDEX orders_item ON orders(item, qty);",
                 nullptr, nullptr, nullptr);
    Rng rng(seed);
    char szText[256];
    sqlite3_stmt* pInsert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO orders(customer, item, qty, note) VALUES(?, ?, ?, ?)", -1, &pInsert, nullptr);
    for (int i = 0; i < nRows; ++i) {
        if (i % 500 == 0)
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        char szCustomer[32], szItem[32];
        snprintf(szCustomer, sizeof(szCustomer), "customer-%u", rng.Below(2000));
        snprintf(szItem, sizeof(szItem), "item-%u", rng.Below(300));
        int cbNote = 8 + static_cast<int>(rng.Below(160));
        for (int j = 0; j < cbNote; ++j)
            szText[j] = static_cast<char>('a' + rng.Below(26));
        sqlite3_bind_text(pInsert, 1, szCustomer, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(pInsert, 2, szItem, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(pInsert, 3, static_cast<int>(rng.Below(50)));
        sqlite3_bind_text(pInsert, 4, szText, cbNote, SQLITE_TRANSIENT);
        sqlite3_step(pInsert);
        sqlite3_reset(pInsert);
        if (i % 500 == 499 || i == nRows - 1)
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(pInsert);

    for (int i = 0; i < nRows / 4; ++i) {
        sqlite3_stmt* p = nullptr;
        std::string sql =
            "SELECT note, qty FROM orders WHERE customer = 'customer-" + std::to_string(rng.Below(2000)) + "'";
        sqlite3_prepare_v2(db, sql.c_str(), -1, &p, nullptr);
        while (sqlite3_step(p) == SQLITE_ROW)
            Escape(const_cast<unsigned char*>(sqlite3_column_text(p, 0)));
        sqlite3_finalize(p);
    }
    const char* kQueries[] = {
        "SELECT item, sum(qty), count(*) FROM orders GROUP BY item ORDER BY 2 DESC",
        "SELECT customer, group_concat(item, ',') FROM orders WHERE qty > 40 GROUP BY customer",
        "SELECT * FROM orders ORDER BY note LIMIT 200",
        "UPDATE orders SET note = note || '-revised' WHERE qty % 3 = 0",
        "DELETE FROM orders WHERE qty % 7 = 0",
        "SELECT count(*) FROM orders WHERE note LIKE '%ab%'",
    };
    for (const char* psz : kQueries) {
        sqlite3_stmt* p = nullptr;
        sqlite3_prepare_v2(db, psz, -1, &p, nullptr);
        while (sqlite3_step(p) == SQLITE_ROW)
            Escape(const_cast<unsigned char*>(sqlite3_column_text(p, 0)));
        sqlite3_finalize(p);
    }
    return db;
}

inline Accounting SqliteAccounting()
{
    sqlite3_int64 nCount = 0, nUsed = 0, nHigh = 0;
    sqlite3_status64(SQLITE_STATUS_MALLOC_COUNT, &nCount, &nHigh, 0);
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &nUsed, &nHigh, 0);
    Accounting a;
    a.nBlocks = static_cast<long>(nCount);
    a.cbBytes = nUsed + nCount * 8; // each block's size word
    return a;
}

// ---- Lua: a VM whose one allocator is a resize, a null pointer for every new object ----

template <class L> void* LuaAlloc(void*, void* pv, size_t, size_t cbNew)
{
    if (cbNew == 0) {
        if (pv != nullptr)
            L::Free(pv);
        return nullptr;
    }
    return L::Realloc(pv, static_cast<int32_t>(cbNew));
}

// Objects that die young under the collector: tables, closures and their upvalues.
const char kLuaObjects[] = R"(
local n = ...
local keep = {}
for i = 1, n do
  local name = "obj" .. (i % 977)
  local t = { id = i, name = name, tags = { i % 3, i % 5 } }
  t.get = function() return t.id + #name end
  keep[i % 4096 + 1] = t
  if i % 8 == 0 then
    local acc = 0
    for j = 1, 6 do
      local f = function(x) return x + j + acc end
      acc = f(acc)
    end
    keep[i % 512 + 4097] = acc
  end
end
local s = 0
for _, t in pairs(keep) do if type(t) == "table" then s = s + t.get() end end
return s
)";

// Text work: formatting, concatenation, pattern substitution and splitting.
const char kLuaStrings[] = R"(
local n = ...
local parts = {}
for i = 1, n do
  parts[#parts + 1] = string.format("%d:%s;", i, string.rep("ab", i % 17))
  if #parts == 256 then
    local line = table.concat(parts)
    local words = {}
    for w in line:gmatch("[^;]+") do words[#words + 1] = w:upper() end
    line = line:gsub("ab", "xyz")
    parts = { line:sub(1, 64) }
  end
end
return #table.concat(parts)
)";

// Closures made and dropped by the thousand, each with an upvalue of its own, the collector
// stepping along: the VM's small objects at their most short-lived.
const char kLuaClosures[] = R"(
local n = ...
local acc = 0
local keep = {}
for i = 1, n do
  local function make(k)
    local c = 0
    return function(x) c = c + x + k; return c end
  end
  local f = make(i)
  acc = acc + f(1) + f(2)
  keep[i % 1024 + 1] = f
end
return acc
)";

// Coroutines started, resumed a few times and left to the collector.
const char kLuaCoroutines[] = R"(
local n = ...
local total = 0
for i = 1, n do
  local co = coroutine.wrap(function(a)
    local s = a
    for j = 1, 4 do s = s + coroutine.yield(s) end
    return s
  end)
  local v = co(i)
  for j = 1, 4 do v = co(j) end
  total = total + v
end
return total
)";

template <class L> lua_State* LuaWorkload(const char* pszScript, int n)
{
    lua_State* pState = lua_newstate(LuaAlloc<L>, nullptr);
    if (pState == nullptr)
        return nullptr;
    luaL_openlibs(pState);
    if (luaL_loadstring(pState, pszScript) != LUA_OK)
        return pState;
    lua_pushinteger(pState, n);
    if (lua_pcall(pState, 1, 1, 0) == LUA_OK)
        Escape(reinterpret_cast<void*>(static_cast<intptr_t>(lua_tointeger(pState, -1))));
    lua_settop(pState, 0);
    return pState;
}

// Lua counts its bytes exactly, not its blocks.
inline Accounting LuaAccounting(lua_State* pState)
{
    Accounting a;
    a.cbBytes = static_cast<int64_t>(lua_gc(pState, LUA_GCCOUNT, 0)) * 1024 + lua_gc(pState, LUA_GCCOUNTB, 0);
    return a;
}

// ---- the clients as one list ----

struct ClientInfo {
    const char* name;
    int n;               // the workload's size at full length; --quick runs a tenth
    const char* pszLua;  // the script, for a Lua client; null for SQLite
};

const ClientInfo kClients[] = {
    {"SQLite orders", 20000, nullptr},         {"Lua objects", 60000, kLuaObjects},
    {"Lua strings", 100000, kLuaStrings},      {"Lua closures", 300000, kLuaClosures},
    {"Lua coroutines", 60000, kLuaCoroutines},
};
const size_t kClientCount = sizeof(kClients) / sizeof(kClients[0]);

// Client i's whole workload once through L, its state closed after; false when the client
// refused the allocator.
template <class L> bool RunClientOnce(size_t i, int n)
{
    if (kClients[i].pszLua != nullptr) {
        lua_close(LuaWorkload<L>(kClients[i].pszLua, n));
        return true;
    }
    if (!SqliteHeap<L>::Install())
        return false;
    sqlite3_close(SqliteWorkload(n, 7));
    return true;
}

} // namespace bench

#endif

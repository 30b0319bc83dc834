#pragma once

#include <optional>
#include <string_view>

#include "core/pos/store/sqlite.hpp"

namespace tavolin::store {

// The schema version a fully migrated file carries in user_version.
inline constexpr int kSchemaVersion = 31;

// The base schema script held in the program.
std::string_view schema_sql();

// Runs the base schema script as one batch; on an existing file it changes nothing.
Status init_schema(Connection& conn);

// Runs every migration step in its fixed order. The error is the one that stops start-up.
Status run_migrations(Connection& conn);

// The table the menu pull creates when it first parks a link; not part of a new file.
std::string_view pending_menu_links_ddl();

// Holds nothing or the first database error of a list of statements.
struct FirstFailure {
    std::optional<Error> error;
};

// Runs a batch. A failure whose message contains "duplicate column" counts as done; any other failure is kept in
// the slot when the slot is still empty. The caller goes on with its next statement either way.
void add_columns_tolerant(Connection& conn, FirstFailure& slot, std::string_view sql);

// Runs exactly one statement; a "duplicate column" failure counts as success.
Status add_column_tolerant(Connection& conn, std::string_view sql);

// Whether the table has the column; a failed query reads as false. Names are bound, never placed into SQL.
bool column_exists(Connection& conn, std::string_view table, std::string_view column);
bool no_solo_ticket_column_exists(Connection& conn, std::string_view table);

// Removes the demonstration menu once per file (rows without uid and with tenant 0), then marks it done.
Status purge_seed_menu(Connection& conn);

}  // namespace tavolin::store

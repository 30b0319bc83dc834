-- Base schema of the point-of-sale database. Runs at every start, so every object is created IF NOT EXISTS and
-- an existing file is left as it is. Tables hold only their oldest columns here; the migration steps add the rest
-- in a fixed order, which keeps a new file's column layout identical to that of a migrated one.
--
-- Conventions: money in lira is REAL unless the name ends in _cents (integer kurus); times are RFC 3339 text;
-- business days are 'YYYY-MM-DD'; JSON is text; flags are INTEGER 0/1. No foreign keys, CHECK constraints,
-- triggers or views: references are plain integer columns kept by the code that writes them.

CREATE TABLE IF NOT EXISTS meta (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS order_sequence (
    tenant_id     INTEGER NOT NULL PRIMARY KEY,
    next_order_no INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS tables (
    id         INTEGER PRIMARY KEY,
    tenant_id  INTEGER NOT NULL DEFAULT 0,
    table_no   TEXT NOT NULL,
    label      TEXT,
    capacity   INTEGER NOT NULL DEFAULT 0,
    status     TEXT NOT NULL DEFAULT 'available',
    sort_order INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS menu_categories (
    id         INTEGER PRIMARY KEY,
    tenant_id  INTEGER NOT NULL DEFAULT 0,
    name       TEXT NOT NULL,
    station    TEXT,
    sort_order INTEGER NOT NULL DEFAULT 0,
    is_active  INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS menu_items (
    id           INTEGER PRIMARY KEY,
    tenant_id    INTEGER NOT NULL DEFAULT 0,
    category_id  INTEGER,
    name         TEXT NOT NULL,
    price        REAL NOT NULL DEFAULT 0,
    is_available INTEGER NOT NULL DEFAULT 1,
    sort_order   INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS menu_modifier_groups (
    id          INTEGER PRIMARY KEY,
    tenant_id   INTEGER NOT NULL DEFAULT 0,
    name        TEXT NOT NULL,
    type        TEXT NOT NULL DEFAULT 'single',
    is_required INTEGER NOT NULL DEFAULT 0,
    min_select  INTEGER NOT NULL DEFAULT 0,
    max_select  INTEGER NOT NULL DEFAULT 1,
    sort_order  INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS menu_modifiers (
    id          INTEGER PRIMARY KEY,
    group_id    INTEGER NOT NULL,
    tenant_id   INTEGER NOT NULL DEFAULT 0,
    name        TEXT NOT NULL,
    price_delta REAL NOT NULL DEFAULT 0,
    is_default  INTEGER NOT NULL DEFAULT 0,
    sort_order  INTEGER NOT NULL DEFAULT 0,
    max_qty     INTEGER NOT NULL DEFAULT 5
);

CREATE TABLE IF NOT EXISTS menu_item_modifier_groups (
    menu_item_id INTEGER NOT NULL,
    group_id     INTEGER NOT NULL,
    PRIMARY KEY (menu_item_id, group_id)
);

CREATE TABLE IF NOT EXISTS sessions (
    local_id       INTEGER PRIMARY KEY AUTOINCREMENT,
    server_id      INTEGER,
    tenant_id      INTEGER NOT NULL DEFAULT 0,
    table_id       INTEGER NOT NULL,
    table_no       TEXT NOT NULL,
    table_label    TEXT,
    status         TEXT NOT NULL DEFAULT 'open',
    guest_count    INTEGER NOT NULL DEFAULT 0,
    subtotal       REAL NOT NULL DEFAULT 0,
    service_charge REAL NOT NULL DEFAULT 0,
    total          REAL NOT NULL DEFAULT 0,
    opened_at      TEXT NOT NULL,
    closed_at      TEXT
);

CREATE TABLE IF NOT EXISTS session_payments (
    id                 INTEGER PRIMARY KEY AUTOINCREMENT,
    session_local_id   INTEGER NOT NULL,
    method             TEXT NOT NULL,
    amount             REAL NOT NULL,
    created_at         TEXT NOT NULL,
    settled_day        TEXT NOT NULL,
    meal_card_provider TEXT DEFAULT NULL
);

CREATE TABLE IF NOT EXISTS print_log (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    kind       TEXT NOT NULL,
    label      TEXT,
    ok         INTEGER NOT NULL,
    error      TEXT,
    created_at TEXT NOT NULL,
    day        TEXT NOT NULL,
    target     TEXT
);

CREATE TABLE IF NOT EXISTS orders (
    local_id         INTEGER PRIMARY KEY AUTOINCREMENT,
    server_id        INTEGER,
    tenant_id        INTEGER NOT NULL DEFAULT 0,
    session_local_id INTEGER NOT NULL,
    table_id         INTEGER NOT NULL,
    local_order_no   INTEGER NOT NULL,
    local_order_ref  TEXT NOT NULL,
    status           TEXT NOT NULL DEFAULT 'sent',
    source           TEXT NOT NULL DEFAULT 'pos',
    subtotal         REAL NOT NULL DEFAULT 0,
    total            REAL NOT NULL DEFAULT 0,
    currency         TEXT NOT NULL DEFAULT 'TRY',
    customer_note    TEXT,
    created_at       TEXT NOT NULL,
    printed_at       TEXT,
    cash_amount      REAL,
    card_amount      REAL
);

CREATE TABLE IF NOT EXISTS order_items (
    local_id       INTEGER PRIMARY KEY AUTOINCREMENT,
    order_local_id INTEGER NOT NULL,
    menu_item_id   INTEGER,
    name_snapshot  TEXT NOT NULL,
    qty            INTEGER NOT NULL DEFAULT 1,
    unit_price     REAL NOT NULL DEFAULT 0,
    modifiers_json TEXT NOT NULL DEFAULT '[]',
    line_total     REAL NOT NULL DEFAULT 0,
    line_note      TEXT,
    station        TEXT NOT NULL DEFAULT 'kitchen',
    status         TEXT NOT NULL DEFAULT 'pending',
    menu_rev       INTEGER,
    service_type   TEXT NOT NULL DEFAULT 'dinein'
);

CREATE TABLE IF NOT EXISTS sync_queue (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    entity_type     TEXT NOT NULL,
    entity_local_id INTEGER NOT NULL,
    operation       TEXT NOT NULL,
    payload_json    TEXT NOT NULL,
    idempotency_key TEXT NOT NULL UNIQUE,
    attempts        INTEGER NOT NULL DEFAULT 0,
    last_error      TEXT,
    created_at      TEXT NOT NULL,
    synced_at       TEXT
);

CREATE TABLE IF NOT EXISTS remote_orders (
    server_id         INTEGER PRIMARY KEY,
    tenant_id         INTEGER NOT NULL DEFAULT 0,
    table_id          INTEGER,
    session_server_id INTEGER,
    session_status    TEXT NOT NULL DEFAULT 'open',
    order_no          INTEGER,
    status            TEXT NOT NULL,
    source            TEXT NOT NULL,
    subtotal          REAL NOT NULL DEFAULT 0,
    total             REAL NOT NULL DEFAULT 0,
    currency          TEXT NOT NULL DEFAULT 'TRY',
    customer_note     TEXT,
    items_json        TEXT NOT NULL DEFAULT '[]',
    created_at        TEXT,
    updated_at        TEXT,
    kds_prepared      INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS stock_items (
    local_id        INTEGER PRIMARY KEY AUTOINCREMENT,
    uid             TEXT UNIQUE,
    server_id       INTEGER,
    tenant_id       INTEGER NOT NULL DEFAULT 0,
    sku             TEXT,
    name            TEXT NOT NULL,
    unit            TEXT NOT NULL DEFAULT 'adet',
    qty_on_hand     REAL NOT NULL DEFAULT 0,
    low_threshold   REAL,
    unit_cost_cents INTEGER NOT NULL DEFAULT 0,
    rev             INTEGER NOT NULL DEFAULT 1,
    source          TEXT NOT NULL DEFAULT 'pos',
    updated_at      TEXT NOT NULL,
    deleted         INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS recipes (
    local_id      INTEGER PRIMARY KEY AUTOINCREMENT,
    uid           TEXT UNIQUE,
    server_id     INTEGER,
    menu_item_id  INTEGER NOT NULL,
    stock_item_id INTEGER NOT NULL,
    qty_per_unit  REAL NOT NULL DEFAULT 1,
    rev           INTEGER NOT NULL DEFAULT 1,
    updated_at    TEXT NOT NULL,
    deleted       INTEGER NOT NULL DEFAULT 0,
    UNIQUE (menu_item_id, stock_item_id)
);

CREATE TABLE IF NOT EXISTS menu_item_bundles (
    local_id         INTEGER PRIMARY KEY AUTOINCREMENT,
    uid              TEXT UNIQUE,
    server_id        INTEGER,
    bundle_item_id   INTEGER NOT NULL,
    included_item_id INTEGER NOT NULL,
    qty_limit        INTEGER,
    rev              INTEGER NOT NULL DEFAULT 1,
    updated_at       TEXT NOT NULL,
    deleted          INTEGER NOT NULL DEFAULT 0,
    UNIQUE (bundle_item_id, included_item_id)
);

CREATE TABLE IF NOT EXISTS stock_movements (
    local_id      INTEGER PRIMARY KEY AUTOINCREMENT,
    uid           TEXT UNIQUE,
    stock_item_id INTEGER NOT NULL,
    delta         REAL NOT NULL,
    reason        TEXT NOT NULL,
    ref_order_uid TEXT,
    created_at    TEXT NOT NULL,
    synced_at     TEXT
);

CREATE TABLE IF NOT EXISTS day_sessions (
    id                  INTEGER PRIMARY KEY AUTOINCREMENT,
    z_no                INTEGER NOT NULL,
    opened_at           TEXT NOT NULL,
    closed_at           TEXT,
    opening_float_cents INTEGER NOT NULL DEFAULT 0,
    counted_cash_cents  INTEGER,
    expected_cash_cents INTEGER,
    over_short_cents    INTEGER,
    note                TEXT
);

CREATE TABLE IF NOT EXISTS shifts (
    id                  INTEGER PRIMARY KEY AUTOINCREMENT,
    day_session_id      INTEGER NOT NULL,
    staff_id            INTEGER,
    opened_at           TEXT NOT NULL,
    closed_at           TEXT,
    opening_float_cents INTEGER NOT NULL DEFAULT 0,
    counted_cash_cents  INTEGER,
    expected_cash_cents INTEGER,
    over_short_cents    INTEGER,
    note                TEXT
);

CREATE TABLE IF NOT EXISTS refunds (
    local_id       INTEGER PRIMARY KEY AUTOINCREMENT,
    order_local_id INTEGER NOT NULL,
    day            TEXT NOT NULL,
    created_at     TEXT NOT NULL,
    amount_cents   INTEGER NOT NULL,
    method         TEXT NOT NULL,
    reason         TEXT,
    scope          TEXT NOT NULL,
    lines_json     TEXT NOT NULL DEFAULT '[]'
);

CREATE TABLE IF NOT EXISTS staff (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    name       TEXT NOT NULL,
    pin_hash   TEXT NOT NULL,
    role       TEXT NOT NULL DEFAULT 'kasiyer',
    is_active  INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS fiscal_events (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    kind           TEXT NOT NULL,
    order_local_id INTEGER,
    day_session_id INTEGER,
    payload_json   TEXT NOT NULL,
    created_at     TEXT NOT NULL,
    exported_at    TEXT,
    export_status  TEXT NOT NULL DEFAULT 'pending',
    device_fis_no  INTEGER
);

CREATE INDEX IF NOT EXISTS idx_session_payments_session ON session_payments (session_local_id);
CREATE INDEX IF NOT EXISTS idx_session_payments_day ON session_payments (settled_day);
CREATE INDEX IF NOT EXISTS idx_session_payments_created ON session_payments (created_at);
CREATE INDEX IF NOT EXISTS idx_print_log_day ON print_log (day, ok);
CREATE INDEX IF NOT EXISTS idx_remote_orders_table ON remote_orders (table_id, session_status);
CREATE INDEX IF NOT EXISTS idx_menu_item_bundles_bundle ON menu_item_bundles (bundle_item_id) WHERE deleted = 0;
CREATE INDEX IF NOT EXISTS idx_orders_session ON orders (session_local_id);
CREATE INDEX IF NOT EXISTS idx_order_items_order ON order_items (order_local_id);
CREATE INDEX IF NOT EXISTS idx_order_items_menu_item ON order_items (menu_item_id);
CREATE INDEX IF NOT EXISTS idx_sync_pending ON sync_queue (synced_at) WHERE synced_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_sync_entity ON sync_queue (entity_type, entity_local_id, operation);
CREATE INDEX IF NOT EXISTS idx_menu_items_cat ON menu_items (category_id);
CREATE INDEX IF NOT EXISTS idx_sessions_table ON sessions (table_id, status);
CREATE INDEX IF NOT EXISTS idx_recipes_menu_item ON recipes (menu_item_id);
CREATE INDEX IF NOT EXISTS idx_recipes_stock_item ON recipes (stock_item_id);
CREATE INDEX IF NOT EXISTS idx_stock_movements_ref ON stock_movements (ref_order_uid);
CREATE INDEX IF NOT EXISTS idx_stock_movements_item ON stock_movements (stock_item_id);
CREATE INDEX IF NOT EXISTS idx_stock_movements_unsynced ON stock_movements (synced_at) WHERE synced_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_stock_items_active ON stock_items (deleted, name);
-- Every open row has the same key (1), so a second open day violates uniqueness; closed rows are outside the
-- index. A plain UNIQUE on closed_at would not work: NULLs are distinct.
CREATE UNIQUE INDEX IF NOT EXISTS idx_day_sessions_single_open ON day_sessions ((closed_at IS NULL)) WHERE closed_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_day_sessions_closed ON day_sessions (closed_at);
CREATE UNIQUE INDEX IF NOT EXISTS idx_shifts_single_open ON shifts ((closed_at IS NULL)) WHERE closed_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_shifts_day ON shifts (day_session_id);
CREATE INDEX IF NOT EXISTS idx_refunds_order ON refunds (order_local_id);
CREATE INDEX IF NOT EXISTS idx_refunds_day ON refunds (day);
CREATE INDEX IF NOT EXISTS idx_refunds_created ON refunds (created_at);
CREATE INDEX IF NOT EXISTS idx_staff_active ON staff (is_active);
CREATE INDEX IF NOT EXISTS idx_fiscal_pending ON fiscal_events (export_status) WHERE export_status = 'pending';
CREATE INDEX IF NOT EXISTS idx_fiscal_created ON fiscal_events (created_at);

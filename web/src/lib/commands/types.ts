// Records that travel inside command arguments keep their snake_case fields; the argument keys themselves are camelCase.

export interface SelectedModifier {
  id?: number | null;
  menu_item_id: number | null;
  name: string;
  price_delta: number;
  qty?: number;
}

export interface NewOrderItemInput {
  menu_item_id: number | null;
  name: string;
  qty: number;
  unit_price: number;
  modifiers: SelectedModifier[];
  line_note: string | null;
  station: string;
  service_type?: "dinein" | "paket";
  course?: 1 | 2;
  pay_method?: string | null;
}

export interface AppliedCoupon {
  campaign_id: number | string;
  campaign_name: string;
  discount_cents: number;
}

export interface SendOrderInput {
  session_id: number;
  items: NewOrderItemInput[];
  customer_note: string | null;
  coupon: AppliedCoupon | null;
}

export interface DeliveryInfo {
  name: string | null;
  phone: string | null;
  address: string | null;
  note: string | null;
}

export interface CreateOrderInput {
  items: NewOrderItemInput[];
  payment_method: string;
  cash_amount: number | null;
  card_amount: number | null;
  meal_card_amount: number | null;
  meal_card_provider: string | null;
  coupon: AppliedCoupon | null;
  delivery: DeliveryInfo | null;
  account_id: number | null;
  customer_name: string | null;
  discount_type: string | null;
  discount_value: number | null;
  client_request_id: string | null;
  approver_pin: string | null;
}

export interface EditOrderInput {
  customer_name: string | null;
  payment_method: string;
  cash_amount: number | null;
  card_amount: number | null;
  meal_card_amount: number | null;
  meal_card_provider: string | null;
  items: NewOrderItemInput[];
  discount_type: string | null;
  discount_value: number | null;
  approver_pin: string | null;
}

export interface SplitItem {
  item_local_id: number;
  qty: number;
}

export interface SplitPart {
  method: string;
  amount: number;
  meal_card_provider: string | null;
  items: SplitItem[];
  account_id: number | null;
}

export interface RefundLineInput {
  name: string;
  qty: number;
  amount: number;
  menu_item_id: number | null;
}

export interface RefundInput {
  order_local_id: number;
  method: string;
  provider: string | null;
  reason: string;
  full: boolean;
  lines: RefundLineInput[];
  stock_disposition: string | null;
  approver_pin: string | null;
}

export interface MenuItemInput {
  category_id: number;
  name: string;
  price: number;
  is_available: boolean;
  sort_order: number;
  is_box_menu: boolean;
  no_solo_ticket: boolean;
  business_id: number | null;
  cost_cents: number | null;
}

export interface CategoryInput {
  name: string;
  station: string | null;
  sort_order: number;
  is_active: boolean;
}

export interface ArAccountInput {
  name: string;
  phone: string | null;
  note: string | null;
}

export interface StockItemInput {
  sku: string | null;
  name: string;
  unit: string;
  qty_on_hand: number;
  low_threshold: number | null;
  unit_cost_cents: number;
}

export interface CountLine {
  stock_item_id: number;
  counted_qty: number;
  reason: string;
}

export interface RecipeLine {
  stock_item_id: number;
  qty_per_unit: number;
}

export interface ExpenseInput {
  business_id: number | null;
  supplier: string | null;
  invoice_no: string | null;
  category: string;
  amount_cents: number;
  vat_cents: number | null;
  payment_method: string;
  from_drawer: boolean;
  paid_to: string | null;
  note: string | null;
  idem_uid: string | null;
}

export interface FilteredReportArgs {
  fromDay: string;
  toDay: string;
  businessId: number | null;
  categoryId: number | null;
  payMethod: string | null;
  groupBy: string | null;
  includeBoxDrinks: boolean;
}

export interface CreatePersonnelInput {
  items: NewOrderItemInput[];
  beneficiary_staff_id?: number | null;
  reason?: string | null;
  note: string | null;
  approver_pin: string | null;
  client_request_id?: string | null;
}

/** The venue's name and address, as the receipt header prints them; null when unset. */
export interface Venue {
  restaurant_name: string | null;
  restaurant_address: string | null;
}

export interface PosSettings {
  pos_mode: "tezgah" | "masa";
  customer_slip_enabled: boolean;
  notify_enabled: boolean;
  notify_minutes: number;
  notify_sound: boolean;
  order_confirm_sound: boolean;
  kiosk_fullscreen: boolean;
  tts_order_enabled: boolean;
  drawer_auto_open: boolean;
  cash_rounding: number;
  quick_sale_vat_rate: number;
  fiscal_mode: string;
  fiscal_file_dir: string | null;
  receipt_per_business: boolean;
  restaurant_name: string | null;
  backup_extra_dir: string | null;
  last_backup_at: string | null;
  last_backup_extra_ok: boolean | null;
  blind_count: boolean;
  cash_variance_threshold: number;
  void_alert_threshold: number;
  kds_sound: boolean;
  kds_volume: number;
  kds_warn_minutes: number;
  kds_urgent_minutes: number;
  kds_font_scale: number;
  idle_lock_minutes: number;
  counter_pay_mode: "immediate" | "pay_later";
  personnel_daily_quota: number;
  vat_discount_method: "gross" | "net";
}

export interface PrinterConfig {
  type: "usb" | "network" | "dry_run";
  address?: string | null;
  port?: number | null;
  vid?: string | null;
  pid?: string | null;
}

export interface PrinterEntry {
  label: string | null;
  target: string;
  is_default: boolean;
  config: PrinterConfig;
}

export interface Config {
  api_base: string;
  tenant_id: string | null;
  target: string;
  printer: PrinterConfig;
  printers: PrinterEntry[];
  poll_interval_ms: number;
  heartbeat_interval_ms: number;
  charset: string;
  width: number;
  dry_run: boolean;
  paused: boolean;
}

// Answers the shell itself reads.

export interface SyncState {
  pending: number;
  dead: number;
  online: boolean;
  last_sync_at: string | null;
  last_error: string | null;
  blocked: number;
  blocked_reason: string | null;
  last_error_code: string | null;
  clock_skew_seconds: number | null;
}

export interface BusinessConflict {
  device_local_id: number | string;
  name: string;
  detected_at: string;
  message: string;
}

export interface Capabilities {
  cap_reports: boolean;
  cap_stock: boolean;
  cap_menu_edit: boolean;
  cap_discount: boolean;
  cap_void: boolean;
}

export interface Staff {
  id: number;
  name: string;
  role: "kasiyer" | "yonetici" | string;
  is_active?: boolean;
  can_void?: boolean | null;
  can_reports?: boolean | null;
  can_close_day?: boolean | null;
  comp_limit_cents?: number | null;
  discount_max_pct?: number | null;
  cloud_user_id?: number | string | null;
}

export interface DaySession {
  id: number;
  z_no: number;
  opened_at: string;
  closed_at: string | null;
  [field: string]: unknown;
}

export interface Business {
  id: number;
  name: string;
  short_code: string | null;
  color: string | null;
  is_active: boolean;
  sort_order: number;
  server_id?: string | null;
  printer_target?: string | null;
}

export interface QueueOrder {
  order_local_id: number;
  queue_no: number;
  queue_status: string;
  created_at: string;
  customer_name: string | null;
  [field: string]: unknown;
}

export interface PrintFailure {
  kind: string;
  label: string | null;
  created_at: string;
  error: string;
  target: string | null;
  [field: string]: unknown;
}

/*
 * Collects the application's commands into one CommandTable by handing the same table to the
 * register function of each area header included here. Nothing is examined between the calls; the
 * table is checked once at the end, and the caller gets either a complete table or an error. An
 * area added later needs both its include and its call, or its commands are absent from the table.
 */
#include "app/dispatch/all_commands.hpp"

#include "app/device/agent_commands.hpp"
#include "app/device/device_commands.hpp"
#include "app/device/pairing_commands.hpp"
#include "app/device/printer_commands.hpp"
#include "app/dispatch/shell_commands.hpp"
#include "app/pos_commands/ar_commands.hpp"
#include "app/pos_commands/backup_commands.hpp"
#include "app/pos_commands/bill_move_commands.hpp"
#include "app/pos_commands/business_commands.hpp"
#include "app/pos_commands/business_conflict_commands.hpp"
#include "app/pos_commands/cash_commands.hpp"
#include "app/pos_commands/closing_commands.hpp"
#include "app/pos_commands/consumption_commands.hpp"
#include "app/pos_commands/counter_commands.hpp"
#include "app/pos_commands/customer_commands.hpp"
#include "app/pos_commands/day_commands.hpp"
#include "app/pos_commands/day_report_commands.hpp"
#include "app/pos_commands/drawer_commands.hpp"
#include "app/pos_commands/fiscal_commands.hpp"
#include "app/pos_commands/image_commands.hpp"
#include "app/pos_commands/kds_commands.hpp"
#include "app/pos_commands/line_change_commands.hpp"
#include "app/pos_commands/loyalty_commands.hpp"
#include "app/pos_commands/menu_commands.hpp"
#include "app/pos_commands/order_commands.hpp"
#include "app/pos_commands/payment_intent_commands.hpp"
#include "app/pos_commands/printing_commands.hpp"
#include "app/pos_commands/recipe_commands.hpp"
#include "app/pos_commands/refund_commands.hpp"
#include "app/pos_commands/report_commands.hpp"
#include "app/pos_commands/settings_commands.hpp"
#include "app/pos_commands/shift_commands.hpp"
#include "app/pos_commands/staff_commands.hpp"
#include "app/pos_commands/staff_report_commands.hpp"
#include "app/pos_commands/stock_commands.hpp"
#include "app/pos_commands/sync_commands.hpp"
#include "app/pos_commands/table_commands.hpp"
#include "app/pos_commands/tip_commands.hpp"

namespace tavolin::app {

Result<CommandTable> build_command_table() {
    CommandTable table;
    // A command's access is not decided here: command_access() matches names, and a new name
    // counts as guarded unless it is listed there.
    register_shell_commands(table);
    register_device_commands(table);
    register_pairing_commands(table);
    // Covers the printer itself, with test print, probe and USB list, and comes from app/device;
    // register_printing_commands further down is a separate area under app/pos_commands.
    register_printer_commands(table);
    register_agent_commands(table);
    register_ar_commands(table);
    register_backup_commands(table);
    register_bill_move_commands(table);
    register_business_commands(table);
    register_business_conflict_commands(table);
    register_cash_commands(table);
    register_closing_commands(table);
    register_consumption_commands(table);
    register_counter_commands(table);
    register_customer_commands(table);
    register_day_commands(table);
    register_day_report_commands(table);
    register_drawer_commands(table);
    register_fiscal_commands(table);
    register_kds_commands(table);
    register_line_change_commands(table);
    register_loyalty_commands(table);
    register_shift_commands(table);
    register_menu_commands(table);
    register_order_commands(table);
    register_payment_intent_commands(table);
    register_printing_commands(table);
    register_recipe_commands(table);
    register_refund_commands(table);
    register_report_commands(table);
    register_settings_commands(table);
    register_staff_commands(table);
    register_staff_report_commands(table);
    register_stock_commands(table);
    register_sync_commands(table);
    register_table_commands(table);
    register_tip_commands(table);
    register_image_commands(table);
    // Runs after the last registration, since a name can clash between two areas and an earlier
    // check would miss those still to come. If a second area also registered "list_usb_devices",
    // the check would fail and the caller would get the error instead of a table.
    if (Status s = table.check(); !s) return fail(std::move(s).error());
    return table;
}

}  // namespace tavolin::app

// The records of the day screen's fiscal card and of its close confirmation.

export interface FiscalCounts {
  mode: string;
  pending: number;
  exported: number;
  skipped: number;
}

export interface SettlementRow {
  business_id: number;
  name: string;
  color: string | null;
  cash_cents: number;
}

export interface Verdict {
  ok: boolean;
  message: string;
}

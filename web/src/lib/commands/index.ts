export { invoke, type InvokeArgs } from "./invoke";
export { listen, type EventHandler } from "./events";
export { guardedInvoke, LOCKED_REFUSAL, SUSPENDED_REFUSAL } from "./guard";
export { dedupeRequest } from "./dedupe";
export { withApproval } from "./approval";
export { pos, device } from "./api";
export * from "./errors";
export type * from "./types";

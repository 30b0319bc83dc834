export { invoke, type InvokeArgs } from "./invoke";
export { listen, type EventHandler } from "./events";

// One method per command, built from the command tables: each sends its argument keys in table order, fills an
// omitted optional argument with its default and goes through the guard when the table says so.

import { dedupeRequest } from "./dedupe";
import { guardedInvoke } from "./guard";
import { invoke, type InvokeArgs } from "./invoke";
import {
  deviceCommands,
  posCommands,
  type ArgSpec,
  type CommandSpec,
} from "./manifest";

type TypeOf<S> = S extends ArgSpec<string, infer T, ArgMode> ? T : never;
type ArgMode = ArgSpec["mode"];

/** The argument object a method takes: required keys, then optional ones (omitted or null sends the default). */
export type ArgsOf<A extends readonly ArgSpec[]> = {
  [
    S in A[number] as S["mode"] extends "required" ? S["key"] : never
  ]: TypeOf<S>;
} & {
  [
    S in A[number] as S["mode"] extends "optional" ? S["key"] : never
  ]?: TypeOf<S> | null;
};

type Takes<A extends readonly ArgSpec[]> = [
  Extract<A[number], { mode: "required" }>,
] extends [never]
  ? [Extract<A[number], { mode: "optional" }>] extends [never]
    ? []
    : [args?: ArgsOf<A>]
  : [args: ArgsOf<A>];

/** A command method; the answer's type is the caller's to name, as with `invoke`. */
export type Method<C> =
  C extends CommandSpec<infer A>
    ? <R = unknown>(...args: Takes<A>) => Promise<R>
    : never;

export type Methods<T> = { [M in keyof T]: Method<T[M]> };

/** The argument object as sent: every key of the table, in its order. */
export function argumentsOf(
  command: CommandSpec,
  given: Record<string, unknown> = {},
): InvokeArgs {
  const sent: InvokeArgs = {};
  for (const a of command.args) {
    const value = given[a.key];
    if (a.mode === "null") sent[a.key] = null;
    else if (a.mode === "optional")
      sent[a.key] = value === undefined || value === null ? a.fallback : value;
    else sent[a.key] = value;
  }
  return sent;
}

function methodOf(command: CommandSpec) {
  const call = command.guard === "guarded" ? guardedInvoke : invoke;
  return (given?: Record<string, unknown>) =>
    call(command.name, argumentsOf(command, given));
}

function build<T extends Record<string, CommandSpec>>(table: T): Methods<T> {
  const methods: Record<string, unknown> = {};
  for (const [name, command] of Object.entries(table))
    methods[name] = methodOf(command);
  return methods as Methods<T>;
}

const posMethods = build(posCommands);

// The business list is read by many screens at once; each `includeInactive` value is shared for two seconds.
const businessList: typeof posMethods.businessList = (given?: {
  includeInactive?: boolean | null;
}) => {
  const args = argumentsOf(posCommands.businessList, given);
  return dedupeRequest(
    `pos_business_list:${String(args.includeInactive)}`,
    () => guardedInvoke("pos_business_list", args),
  ) as never;
};

/** The point-of-sale commands. */
export const pos: Methods<typeof posCommands> = { ...posMethods, businessList };

/** The device commands. */
export const device: Methods<typeof deviceCommands> = build(deviceCommands);

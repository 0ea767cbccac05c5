// The commands the pages send to the host: each name with the arguments it takes and what it
// replies. Replies are the host's JSON: pages still check what they read of them.

/** A channel the page opened, passed to a command for the host's messages. */
export interface Channel {
  __channel: number;
}

/** A note as "quick_list" lists it: path relative to the cortex, file stem, modification time in ms. */
export interface Listed {
  path: string;
  title: string;
  modified: number;
}

type Command<Args, Reply> = { args: Args; reply: Reply };
type NoArgs = undefined;

export interface Commands {
  tray_theme: Command<NoArgs, unknown>;
  "plugin:webview|set_webview_zoom": Command<{ value: number }, null>;
  pill_fit: Command<{ width: number; height: number }, null>;
  pill_open: Command<NoArgs, null>;
  quick_context: Command<NoArgs, { cortex?: unknown; notes?: unknown } | null>;
  quick_list: Command<{ dir: string; limit: number }, Listed[]>;
  quick_read: Command<{ path: string }, string | null>;
  quick_create: Command<{ dir: string; title: string; text: string }, string>;
  quick_write: Command<{ path: string; text: string }, null>;
  quick_append: Command<{ path: string; newNote: string; entry: string }, null>;
  quick_hide: Command<NoArgs, null>;
  quick_take_dictate: Command<NoArgs, boolean>;
  quick_take_restarted: Command<NoArgs, boolean>;
  quick_flushed: Command<{ id: number }, null>;
  quick_rested: Command<{ id: number; state: object | null }, null>;
  quick_take_rest: Command<NoArgs, unknown>;
  dictation_status: Command<NoArgs, { model_installed?: boolean; model_bytes?: number } | null>;
  dictation_start: Command<{ events: Channel | undefined }, null>;
  dictation_stop: Command<NoArgs, null>;
  dictation_download: Command<{ progress: Channel | undefined }, null>;
}

export type CommandName = keyof Commands;
export type CommandArgs<N extends CommandName> = Commands[N]["args"];
export type CommandReply<N extends CommandName> = Commands[N]["reply"];

/** Sends a command with the arguments its name takes; resolves with its reply, rejects with an error text. */
export type Invoke = <N extends CommandName>(
  name: N,
  ...args: CommandArgs<N> extends NoArgs ? [] : [CommandArgs<N>]
) => Promise<CommandReply<N>>;

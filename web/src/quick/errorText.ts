/** The text of a failure: a command's rejection is the host's bare text; anything else gives its message. */
export const errorText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

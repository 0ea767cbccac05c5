// A tag's colour: 32-bit FNV-1a over the tag's UTF-16 code units picks one of the tag accents.
import { tagAccents } from "./accents";

export function tagColor(tag: string): string {
  let h = 2166136261;
  for (let i = 0; i < tag.length; i++) {
    h ^= tag.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return tagAccents[h % tagAccents.length].id;
}

import { useMemo } from "react";
import { useStore } from "zustand";
import type { QuickPage } from "./quickPage";
import { recentRows, rowMeta } from "./recent";

/** The recent notes beside the note, with a search over their paths. */
export function Sidebar({ page }: { page: QuickPage }) {
  const recent = useStore(page.store, (s) => s.recent);
  const search = useStore(page.store, (s) => s.search);
  const editing = useStore(page.store, (s) => s.editing);
  const rows = useMemo(() => recentRows(recent, search), [recent, search]);
  // Ages are read at each drawing of the list, which is when they are shown.
  // eslint-disable-next-line react-hooks/purity
  const now = Date.now();
  return (
    <aside className="quick-side">
      <input
        className="quick-search"
        placeholder="Search notes"
        value={search}
        onChange={(e) => page.setSearch(e.target.value)}
      />
      <ul className="quick-recent">
        {rows.map((r) => (
          <li key={r.path}>
            <button
              type="button"
              className={r.path === editing ? "quick-recent-item on" : "quick-recent-item"}
              onClick={() => void page.openRecent(r)}
            >
              <span className="quick-recent-title">{r.title}</span>
              <span className="quick-recent-meta">{rowMeta(r, now)}</span>
            </button>
          </li>
        ))}
        {rows.length === 0 && <li className="quick-recent-empty">No notes</li>}
      </ul>
    </aside>
  );
}

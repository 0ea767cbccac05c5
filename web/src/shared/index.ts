// The shared page module: page foundation and theme engine, loaded by every page before its own
// script. The theme engine starts as soon as the module loads.
import "./tokens.css";
import "./fonts.css";
import { startThemeEngine } from "./startThemeEngine";

export { storageKeys } from "./storageKeys";
export { persistedStore, type PersistedStore, type PersistedStoreOptions } from "./persistedStore";
export { accents, tagAccents, isAccent, type Accent } from "./accents";
export { tagColor } from "./tagColor";
export { invoke, listen, channel, inHost, type Channel } from "./host";

startThemeEngine();

// The shared page module: foundation and theme engine, loaded by every page.
export {};

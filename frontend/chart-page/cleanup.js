// The chart-page clean-up script: the native side injects it into every
// chart view when the view is created. Its content arrives later.

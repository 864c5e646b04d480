// Values parsed from JSON that the page did not make (local storage, an
// imported file, the update client's answers) may have any shape.

// A JSON object: not null, not a list.
export const isRecord = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

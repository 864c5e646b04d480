// State that a module keeps to itself, one record per page context, made on
// its first use. The page has one context; the tests make one per page.
export function perPage(make) {
  const records = new WeakMap();
  return (ctx) => {
    let record = records.get(ctx);
    if (!record) {
      record = make(ctx);
      records.set(ctx, record);
    }
    return record;
  };
}

const output = document.getElementById('output');
Promise.all([window.glimpse.describe(), window.glimpse.windows()])
  .then(([desktop, titles]) => {
    output.textContent = JSON.stringify({ ...desktop, windows: titles }, null, 2);
  })
  .catch((error) => {
    output.textContent = `${error.message}`;
  });

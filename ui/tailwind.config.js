/** @type {import('tailwindcss').Config} */
const role = (name) => `rgb(var(--color-${name}) / <alpha-value>)`;

export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  theme: {
    extend: {
      // Every themed colour is one role at some opacity: bg-highlight/40 and
      // the like resolve against the theme block on the root element.
      colors: {
        bg: role("bg"),
        sidebar: role("sidebar"),
        accent: role("accent"),
        highlight: role("highlight"),
        surface: role("surface"),
        border: role("border"),
        "text-primary": role("text-primary"),
        "text-secondary": role("text-secondary"),
        "text-muted": role("text-muted"),
      },
      fontFamily: {
        mono: [
          "ui-monospace",
          "SFMono-Regular",
          "Menlo",
          "Monaco",
          "Consolas",
          '"Liberation Mono"',
          '"Courier New"',
          "monospace",
        ],
      },
      keyframes: {
        "locate-pulse": {
          "0%, 100%": { backgroundColor: "transparent", boxShadow: "inset 0 0 0 0 transparent" },
          "50%": {
            backgroundColor: "rgb(var(--color-highlight) / 0.28)",
            boxShadow: "inset 0 0 0 1px rgb(var(--color-highlight) / 0.6)",
          },
        },
      },
      animation: {
        "locate-pulse": "locate-pulse 0.9s ease-in-out 3",
      },
    },
  },
  plugins: [],
};
